/*
 * Ties the iPad share and the USB relay to the application's notifications and to a settings pane.
 * Changes in the share or the relay, and clicks in the pane, lead to a refresh, which first posts
 * the status and then redraws the pane if there is one. Posting the status also starts or stops
 * the USB relay, so the relay follows the share even when no pane was ever shown. start must run
 * before the other methods, because they use the share and the relay without a null check.
 */
#include "ipad/ipad_controller.h"

#include "base/qt/qt_text.h"
#include "ipad/ipad_share_host.h"
#include "kit/alerts.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "platform/notifications/notification_center.h"
#include "voice/voice_views.h"

namespace {

const QString kEmbed = QStringLiteral("OrvantaIPadEmbedSettings");
const QString kStatusRequest = QStringLiteral("OrvantaIPadStatusRequest");
const QString kCaptureSaved = QStringLiteral("OrvantaOnlineCaptureSaved");
const QString kStatus = QStringLiteral("OrvantaIPadStatus");
const char* kLaunched = "NSApplicationDidFinishLaunchingNotification";
// Only its address matters: it stands as the observer's owner, as there is no controller object at
// that point.
int g_launchHook = 0;

OrvantaLabel* heading(QWidget* view, const QString& text, double y, double w) {
  OrvantaLabel* l = ipad_label(view, text);
  l->setFont(orvanta_bold_system_font(10));
  l->setTextColor(orvanta_theme_help());
  orvanta_set_frame(l, QRectF(16, y, w, 14));
  return l;
}

// The fonts here are wider than the ones the sizes were made for: a wrapping
// text that would pass its lines shrinks (down to 9 points) before it is cut.
void fitLines(OrvantaLabel* label) {
  // Measures the label's current text and frame, so both must be set before the call. Each call
  // begins at 11 points again, which lets a shorter text grow back. If a line takes 15, four lines
  // need 60 and pass a height of 58, so 10 is tried next; 9 is used without measuring.
  const int lines = label->property("orvantaMaxLines").toInt();
  QFont f = orvanta_system_font(11);
  const QRect room(0, 0, label->width(), 100000);
  for (; f.pixelSize() > 9; f.setPixelSize(f.pixelSize() - 1)) {
    const QFontMetrics fm(f);
    const int height = fm.boundingRect(room, Qt::TextWordWrap, label->text()).height();
    if (height <= label->height() && height <= lines * fm.lineSpacing()) break;
  }
  label->setFont(f);
}

}  // namespace

OrvantaLabel* ipad_label(QWidget* view, const QString& text) { return voice_label(view, text); }

OrvantaLabel* ipad_wrapping(QWidget* view, int lines) {
  OrvantaLabel* l = ipad_label(view, QString());
  l->setFont(orvanta_system_font(11));
  l->setTextColor(orvanta_theme_help());
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Read back by fitLines as the most lines the text may take.
  l->setProperty("orvantaMaxLines", lines);
  return l;
}

QColor ipad_style_button(OrvantaIPadButton* button, const QString& title, const OrvantaColor& colour, bool enabled) {
  return voice_style_button(button, title, colour, enabled);
}

// Either pointer may be null; start then takes the shared object in its place.
OrvantaIPadController::OrvantaIPadController(std::shared_ptr<OrvantaIPadShare> share,
                                             std::shared_ptr<OrvantaIPadUSB> usb)
    : share_(std::move(share)), usb_(std::move(usb)) {}

// The observers and both callbacks hold a plain pointer to this controller, so they are taken away
// before it is gone.
OrvantaIPadController::~OrvantaIPadController() {
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  if (share_) share_->setOnChange(nullptr);
  if (usb_) usb_->setOnChange(nullptr);
}

void OrvantaIPadController::registerForLaunch() {
  // Later calls do nothing, so the observer is added once.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Present and not started: nothing creates the controller.
  OrvantaNotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kLaunched), &g_launchHook,
                                                         [](const OrvantaNotification&) {});
}

void OrvantaIPadController::start() {
  if (!share_) share_ = orvanta_ipad_shared_share();
  if (!usb_) usb_ = orvanta_ipad_shared_usb();
  // A weak reference lets a callback that runs late notice that the controller is gone before it
  // touches any member.
  std::weak_ptr<int> alive = alive_;
  auto refreshing = [this, alive] {
    if (!alive.expired()) refresh();
  };
  share_->setOnChange(refreshing);
  usb_->setOnChange(refreshing);
  auto& center = OrvantaNotificationCenter::defaultCenter();
  center.addObserver(kStatusRequest, this, [this](const OrvantaNotification&) { postStatus(); });
  // Sent without waiting for a request, so a share that is already on gets its USB relay at once.
  postStatus();
  center.addObserver(kEmbed, this, [this](const OrvantaNotification& n) {
    const QVariant v = n.userInfo.value(QStringLiteral("view"));
    if (QWidget* view = v.canConvert<QWidget*>() ? v.value<QWidget*>() : nullptr) embedSettingsInPane(view);
  });
  center.addObserver(kCaptureSaved, this, [this](const OrvantaNotification& n) {
    const QVariant v = n.userInfo.value(QStringLiteral("path"));
    // Anything but a text under this key is ignored.
    if (v.typeId() == QMetaType::QString) share_->photoSaved(v.toString().toStdString());
  });
}

// The relay needs a port to connect to, so a share that is on but has no port yet stops it; a
// later refresh starts it once the port is known. This runs on every refresh, and a relay already
// running only takes over the port.
void OrvantaIPadController::postStatus() {
  const bool on = share_->enabled();
  if (on && share_->port() != 0)
    usb_->relayToLocalPort(share_->port());
  else
    usb_->stop();
  OrvantaNotificationCenter::defaultCenter().post(
      kStatus, {{QStringLiteral("on"), on},
                {QStringLiteral("paired"), QVariant::fromValue<qulonglong>(share_->pairedCount())},
                {QStringLiteral("connected"), QVariant::fromValue<qulonglong>(share_->connectedCount())},
                {QStringLiteral("usb"), QVariant::fromValue<qulonglong>(on ? usb_->linkedCount() : 0)}});
}

void OrvantaIPadController::embedSettingsInPane(QWidget* view) {
  // The same view keeps its controls and only gets new values; building again would throw them
  // away.
  if (view == _pane) {
    refresh();
    return;
  }
  _pane = view;
  // A copy of the list, because children() changes as controls are added. It is needed again at
  // the end to tell the old children from the new.
  const QObjectList old = view->children();
  for (QObject* child : old)
    if (auto* w = qobject_cast<QWidget*>(child)) {
      // deleteLater waits for the event loop, so the old controls are hidden at once to keep them
      // from showing among the new ones.
      w->hide();
      w->deleteLater();
    }
  const double H = view->height();
  const double W = view->width() - 32;
  // Two columns with a gap of 8: a view 340 wide gives W = 308 and half = 150, so the second
  // button runs from 174 to 324 and leaves the same margin of 16 on the right.
  const double half = (W - 8) / 2;
  // y is the lower edge of the current row, measured from the bottom of the view. Each step below
  // subtracts the gap and then the height of the next row, so a changed height must be changed in
  // both the step and the frame.
  double y = H - 38;
  std::weak_ptr<int> alive = alive_;
  auto act = [this, alive](std::function<void(OrvantaIPadController*)> fn) {
    return [this, alive, fn] {
      if (!alive.expired()) fn(this);
    };
  };
  auto button = [&](const QRectF& frame, std::function<void(OrvantaIPadController*)> fn) {
    auto* b = new OrvantaIPadButton(view);
    orvanta_set_frame(b, frame);
    // The button is also the connection's context, so the connection ends when the button is
    // deleted.
    QObject::connect(b, &QAbstractButton::clicked, b, act(std::move(fn)));
    return b;
  };

  OrvantaLabel* title = ipad_label(view, QStringLiteral("Live preview on iPad"));
  title->setFont(orvanta_bold_system_font(14));
  title->setTextColor(orvanta_theme_ink());
  title->setAlignment(Qt::AlignCenter);
  orvanta_set_frame(title, QRectF(16, y, W, 22));

  y -= 8 + 58;
  OrvantaLabel* description = ipad_wrapping(view, 4);
  description->setText(orvantaLinuxWords(QStringLiteral(
      "An iPad device running Orvanta Viewer shows each photo the moment it is saved here. This Mac and the iPad "
      "device must be on the same Wi-Fi network — or connect them with a USB-C cable. Pair each iPad device once "
      "with the code below.")));
  orvanta_set_frame(description, QRectF(16, y, W, 58));
  fitLines(description);

  y -= 10 + 14;
  heading(view, QStringLiteral("SHARING"), y, W);
  y -= 4 + 28;
  _onButtons[0] = button(QRectF(16, y, half, 28), [](auto* c) { c->onOffClicked(0); });
  _onButtons[1] = button(QRectF(24 + half, y, half, 28), [](auto* c) { c->onOffClicked(1); });
  _onButtons[0]->setProperty("tag", 0);
  _onButtons[1]->setProperty("tag", 1);
  _onButtons[0]->setToolTip(orvantaLinuxWords(
      QStringLiteral("iPad devices on this network can find this Mac, pair, and see the Target Folder")));
  _onButtons[1]->setToolTip(
      orvantaLinuxWords(QStringLiteral("No iPad device can reach this Mac; paired ones stay paired for next time")));

  y -= 14 + 14;
  heading(view, QStringLiteral("PAIRING CODE"), y, W);
  y -= 4 + 36;
  _codeLabel = ipad_label(view, QString());
  _codeLabel->setFont(orvanta_online_font(28, QFont::Bold, true));
  _codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);  // so it can be copied
  orvanta_set_frame(_codeLabel, QRectF(16, y, 20 + half, 36));
  // The 4 centres a button 28 high beside a code 36 high.
  _newCodeButton = button(QRectF(24 + half, y + 4, half, 28), [](auto* c) { c->newCodeClicked(); });
  _newCodeButton->setToolTip(QStringLiteral("A new code for the next iPad device. Those already paired stay paired."));

  y -= 8 + 58;
  _statusLabel = ipad_wrapping(view, 4);
  orvanta_set_frame(_statusLabel, QRectF(16, y, W, 58));

  y -= 12 + 14;
  heading(view, QStringLiteral("PAIRED DEVICES"), y, W);
  y -= 4 + 30;
  _unpairButton = button(QRectF(16, y, W, 30), [](auto* c) { c->unpairClicked(); });
  _unpairButton->setToolTip(QStringLiteral("Every paired iPad device has to enter the code again"));

  // Qt keeps children added to a visible parent hidden until they are shown. The old ones are
  // passed over, as they may still be waiting for deletion.
  for (QObject* child : view->children())
    if (auto* w = qobject_cast<QWidget*>(child); w && !old.contains(w)) w->show();
  // Gives the buttons their titles and the labels their texts, which the code above leaves empty.
  refresh();
}

// The status goes out before the test for a pane, because observers and the relay need it without
// one too.
void OrvantaIPadController::refresh() {
  postStatus();
  if (!_pane) return;
  const bool on = share_->enabled();
  ipad_style_button(_onButtons[0], QStringLiteral("On"), on ? orvanta_theme_brand() : orvanta_theme_secondary(), true);
  ipad_style_button(_onButtons[1], QStringLiteral("Off"), on ? orvanta_theme_secondary() : orvanta_theme_brand(), true);
  for (OrvantaIPadButton* b : _onButtons) orvanta_set_view_alpha(b, 1);

  const QString code = QString::fromStdString(share_->code());
  // Split for reading, so 123456 shows as 123 456. While sharing is off, or for a code of another
  // length, dashes take its place.
  _codeLabel->setText(on && code.size() == 6 ? QStringLiteral("%1 %2").arg(code.left(3), code.mid(3))
                                             : QStringLiteral("——— ———"));
  _codeLabel->setTextColor(on ? orvanta_theme_ink() : orvanta_theme_help());
  ipad_style_button(_newCodeButton, QStringLiteral("New code"), orvanta_theme_secondary(), on);

  const uint64_t paired = share_->pairedCount();
  QString status;
  // The first case that holds wins: off hides any problem, and a problem hides the wait for a
  // port.
  if (!on) {
    status = orvantaLinuxWords(QStringLiteral("Off. No iPad device can find or reach this Mac."));
  } else if (auto problem = share_->problem()) {
    status = QString::fromStdString(*problem);
  } else if (share_->port() == 0) {
    status = QStringLiteral("Starting…");
  } else {
    QString summary = paired > 0 ? QStringLiteral("%1 iPad device%2 paired · %3 watching now.")
                                       .arg(paired)
                                       .arg(paired == 1 ? QString() : QStringLiteral("s"))
                                       .arg(share_->connectedCount())
                                 : QStringLiteral("No iPad device paired yet.");
    if (const uint64_t usb = usb_->linkedCount(); usb > 0) summary += QStringLiteral(" %1 connected by USB-C.").arg(usb);
    // Both values go into one arg call, which replaces them in a single pass; a service name
    // containing %2 is therefore left as it is.
    status = QStringLiteral("On the iPad: Station settings › Server › Change, tap “%1”, and enter this code. %2")
                 .arg(QString::fromStdString(share_->serviceName()), summary);
  }
  _statusLabel->setText(status);
  // The text has just changed length, so the font size has to be found again.
  fitLines(_statusLabel);

  ipad_style_button(_unpairButton,
                    paired > 0 ? QStringLiteral("Unpair all devices (%1)").arg(paired)
                               : QStringLiteral("Unpair all devices"),
                    orvanta_theme_secondary(), paired > 0);
}

void OrvantaIPadController::onOffClicked(int tag) {
  // Tag 0 is the On button, any other turns sharing off. The refresh after it starts or stops the
  // relay to match.
  share_->setEnabled(tag == 0);
  refresh();
}

void OrvantaIPadController::newCodeClicked() {
  share_->newCode();
  refresh();
}

void OrvantaIPadController::unpairClicked() {
  OrvantaAlertRequest alert;
  alert.message = QStringLiteral("Unpair every iPad device?");
  alert.informative = orvantaLinuxWords(
      QStringLiteral("Each iPad device will need the pairing code again before it can show this Mac's photos."));
  alert.buttons = {QStringLiteral("Unpair all"), QStringLiteral("Cancel")};
  // Escape picks index 1, Cancel, so dismissing the question keeps the pairings.
  alert.escapeIndex = 1;
  // Only the result for the first button unpairs; any other leaves the devices paired.
  if (OrvantaAlerts::run(alert) == 1000) share_->unpairAll();
}
