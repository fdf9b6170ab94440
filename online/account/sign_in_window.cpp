// The sign-in window: by browser (device authorization), by a device code the
// studio owner assigned, or by e-mail and password.
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <cmath>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/views.h"
#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "online/account/core/native_signin.h"
#include "online/account/online_controller.h"
#include "online/account/pane_kit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "base/qt/qt_text.h"

using orvanta::online::DeviceAuthState;
using orvanta::online::Tokens;

namespace {

// Runs an interactive sign-in through one window with three modes: 0 browser, 1 device code, 2
// e-mail and password. signIn builds or re-shows the window, applyLoginMode arranges it, and
// submitLogin acts according to the mode. Modes 0 and 2 begin a device authorization on the
// sign-in queue and then poll until it is decided; mode 1 gets its tokens straight from one
// request. Both ways meet in finishInteractiveSignIn. The generation counter, changed on the main
// thread, lets late answers from an earlier attempt be recognised and dropped.
const char* kScope = "tether.upload tether.favorite tether.gallery";
constexpr int kWidth = 400;
constexpr int kHeight = 300;
const QString kCodePlaceholder = QStringLiteral("····-····");

// The window's own look: its background follows light and dark, its close
// button only hides it, and Return presses the main button.
class OrvantaSignInWindow : public QWidget {
 public:
  explicit OrvantaSignInWindow(std::function<void()> onReturn)
      : QWidget(nullptr, Qt::Window), onReturn_(std::move(onReturn)) {
    // Qt must not destroy the window on close, because the controller keeps pointers to it and its
    // children; dropLoginWindow is what deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(kWidth, kHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The look is read at each paint, so a switch between light and dark shows at the next repaint
    // without rebuilding the window.
    const bool dark = orvanta_online_look_is_dark();
    p.fillRect(rect(), dark ? QColor::fromRgbF(0.075f, 0.075f, 0.075f) : QColor(244, 246, 249));
  }
  void closeEvent(QCloseEvent* e) override {
    // The window, its mode and a running poll all survive the close button. signIn shows the same
    // window again, while Cancel is what ends the attempt.
    e->ignore();
    hide();
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are tested.
    // Other keys go on to the default handling.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onReturn_) {
      onReturn_();
      return;
    }
    QWidget::keyPressEvent(e);
  }

 private:
  std::function<void()> onReturn_;
};

OrvantaColor problemColor() { return OrvantaTheme::redColor(); }

OrvantaLabel* makeTextLabel(QWidget* parent, const QString& text, const QFont& font, const OrvantaColor& color,
                            Qt::Alignment align, bool selectable = false, bool wrap = false) {
  auto* l = orvanta_pane_label(parent, text);
  l->setFont(font);
  l->setTextColor(color);
  l->setAlignment(align);
  l->setWordWrap(wrap);
  if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// A text field inside a rounded box of the pane's border and surface colours.
QLineEdit* makeBoxedField(QWidget* parent, int x, int y, bool secure, QWidget** boxOut) {
  // The field is a child of the box, so hiding the box hides both. That is why the box is handed
  // back too: applyLoginMode shows and hides boxes, not fields.
  auto* box = new QWidget(parent);
  box->setGeometry(x, y, 360, 30);
  OrvantaLayer* layer = OrvantaLayer::of(box);
  layer->cornerRadius = 8;
  layer->borderWidth = 1;
  layer->borderColor = OrvantaColor::fixed(orvanta_pane_border());
  layer->background = OrvantaColor::fixed(orvanta_pane_surface());
  auto* field = new QLineEdit(box);
  field->setFrame(false);
  field->setAttribute(Qt::WA_MacShowFocusRect, false);
  field->setFont(orvanta_online_font(13));
  QPalette pal = field->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, orvanta_theme_ink().color());
  pal.setColor(QPalette::PlaceholderText, orvanta_theme_help().color());
  field->setPalette(pal);
  field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  const QFontMetrics fm(field->font());
  // Sizes the field to its text so that it sits centred in the box. An ascent of 12 and a descent
  // of 4 give h = 18, which puts the field 6 below the top edge of the 30-high box.
  const int h = static_cast<int>(std::ceil(fm.ascent() + fm.descent() + 2.0));
  field->setGeometry(10, (30 - h) / 2, 360 - 20, h);
  if (secure) field->setEchoMode(QLineEdit::Password);
  *boxOut = box;
  return field;
}

}  // namespace

// ---------------------------------------------------------------- opening

void OrvantaOnlineController::signIn() {
  if (_signedIn) return;
  // An existing window, perhaps hidden by its close button, comes back as it was, with its code
  // and mode, and no new sign-in is started.
  if (_loginWindow) {
    _loginWindow->show();
    _loginWindow->raise();
    _loginWindow->activateWindow();
    return;
  }
  // Holding Alt opens the e-mail and password form. toggleLoginMode moves just between modes 0 and
  // 1 or out of mode 2, so this is the way in to it here.
  const int mode = (_deps.modifiers() & Qt::AltModifier) ? 2 : 0;
  buildLoginWindow();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centres on the area free of task bars and menu bars. An area of 1920 by 1080 at the origin
    // has its centre at (959, 539), so the window goes to (759, 389).
    const QRect a = screen->availableGeometry();
    _loginWindow->move(a.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  _loginWindow->show();
  _loginWindow->raise();
  _loginWindow->activateWindow();
  // Last, because it needs the finished controls, and for mode 0 it starts a browser sign-in right
  // away.
  applyLoginMode(mode);
}

// Builds nothing itself; it posts a notification and leaves showing the settings tab to whoever
// listens.
void OrvantaOnlineController::showWindow() {
  OrvantaNotificationCenter::defaultCenter().post(kOrvantaOnlineShowSettingsTab);
}

// Creates the controls of all three modes at once, some at overlapping positions. Nothing here
// decides which are visible, so applyLoginMode has to follow before the window is usable.
void OrvantaOnlineController::buildLoginWindow() {
  std::weak_ptr<int> alive = _alive;
  auto* w = new OrvantaSignInWindow([this, alive] {
    if (!alive.expired()) submitLogin();
  });
  w->setWindowTitle(QStringLiteral("Sign in to Orvanta Media"));
  _loginWindow = w;

  _signInTitle = makeTextLabel(w, QStringLiteral("Orvanta Media"), orvanta_online_font(15, QFont::DemiBold),
                               orvanta_theme_ink(), Qt::AlignCenter);
  _signInTitle->setGeometry(20, 18, 360, 22);
  _signInLead = makeTextLabel(w, QString(), orvanta_online_font(12), orvanta_theme_help(), Qt::AlignCenter);
  _signInLead->setGeometry(20, 44, 360, 18);
  _signInCodeLabel = makeTextLabel(w, kCodePlaceholder, orvanta_online_font(32, QFont::Bold, true),
                                   orvanta_theme_ink(), Qt::AlignCenter, /*selectable=*/true);
  _signInCodeLabel->setAccessibleName(QStringLiteral("Sign-in code"));
  _signInCodeLabel->setGeometry(20, 66, 360, 44);
  _copyCodeButton = new OrvantaPaneButton(w);
  _copyCodeButton->setGeometry((kWidth - 100) / 2, 114, 100, 26);
  orvanta_theme_style_pill(_copyCodeButton, QStringLiteral("Copy Code"), orvanta_theme_secondary(), true);
  connect(_copyCodeButton, &QAbstractButton::clicked, this, [this] { copySignInCode(); });
  _signInHint = makeTextLabel(w, QString(), orvanta_online_font(11), orvanta_theme_help(), Qt::AlignHCenter | Qt::AlignTop,
                              /*selectable=*/true, /*wrap=*/true);
  _signInHint->setGeometry(20, 148, 360, 46);

  _emailLbl = makeTextLabel(w, QString(), orvanta_online_font(10, QFont::DemiBold), orvanta_theme_help(),
                            Qt::AlignLeft | Qt::AlignVCenter);
  _emailLbl->setGeometry(20, 56, 360, 14);
  // One field serves two modes: it takes the device code in mode 1 and the e-mail address in mode
  // 2, with label and placeholder changed to suit.
  _emailField = makeBoxedField(w, 20, 72, false, &_emailBox);
  connect(_emailField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(_emailField); });
  _pwLbl = makeTextLabel(w, QStringLiteral("PASSWORD"), orvanta_online_font(10, QFont::DemiBold), orvanta_theme_help(),
                         Qt::AlignLeft | Qt::AlignVCenter);
  _pwLbl->setGeometry(20, 112, 360, 14);
  _passwordField = makeBoxedField(w, 20, 128, true, &_passwordBox);

  _signInSpinner = new OrvantaSpinner(w);
  _signInSpinner->setGeometry(20, 204, 16, 16);
  _signInSpinner->setHidesWhenStopped(true);
  _loginStatus = makeTextLabel(w, QString(), orvanta_online_font(11), problemColor(), Qt::AlignLeft | Qt::AlignTop,
                               false, /*wrap=*/true);
  _loginStatus->setGeometry(42, 202, 338, 32);

  const int rowY = kHeight - 20 - 30;
  _modeButton = new OrvantaPaneButton(w);
  _modeButton->setGeometry(20, rowY, 112, 30);
  _modeButton->setToolTip(QStringLiteral("Sign in with a device code assigned in Orvanta Media (Album → Device codes)."));
  connect(_modeButton, &QAbstractButton::clicked, this, [this] { toggleLoginMode(); });
  _loginButton = new OrvantaPaneButton(w);
  _loginButton->setGeometry(kWidth - 20 - 112, rowY, 112, 30);
  connect(_loginButton, &QAbstractButton::clicked, this, [this] { submitLogin(); });
  _cancelButton = new OrvantaPaneButton(w);
  // Placed from the right edge: 400 - 20 - 112 - 8 - 100 = 160, so Cancel covers 160 to 260 and
  // the main button starts at 268 after a gap of 8.
  _cancelButton->setGeometry(kWidth - 20 - 112 - 8 - 100, rowY, 100, 30);
  orvanta_theme_style_pill(_cancelButton, QStringLiteral("Cancel"), orvanta_theme_secondary(), true);
  connect(_cancelButton, &QAbstractButton::clicked, this, [this] { cancelLogin(); });
}

void OrvantaOnlineController::dropLoginWindow() {
  if (!_loginWindow) return;
  _loginWindow->hide();
  // Deferred deletion matters here, because Cancel reaches this from a click on one of the
  // window's own buttons, and that button must outlive its signal.
  _loginWindow->deleteLater();
  _loginWindow = nullptr;
  // The children go with the window, so each pointer is cleared at once. Late callbacks test these
  // pointers to learn that the window is gone.
  _signInTitle = _signInLead = _signInCodeLabel = _signInHint = _emailLbl = _pwLbl = _loginStatus = nullptr;
  _copyCodeButton = _modeButton = _cancelButton = _loginButton = nullptr;
  _signInSpinner = nullptr;
  _emailBox = _passwordBox = nullptr;
  _emailField = _passwordField = nullptr;
}

// Expects the window to exist: unlike setLoginStatus, it doesn't test the buttons first.
void OrvantaOnlineController::styleLoginButtons(const QString& modeTitle, const QString& mainTitle) {
  orvanta_theme_style_pill(_modeButton, modeTitle, orvanta_theme_secondary(), true);
  orvanta_theme_style_pill(_loginButton, mainTitle, orvanta_theme_brand(), true);
}

void OrvantaOnlineController::setLoginStatus(const QString& text, bool problem) {
  if (!_loginStatus) return;
  _loginStatus->setText(text);
  _loginStatus->setTextColor(problem ? problemColor() : orvanta_theme_help());
}

// ---------------------------------------------------------------- modes

void OrvantaOnlineController::applyLoginMode(int mode) {
  // Any poll still scheduled belongs to the mode being left. startBrowserSignIn arms a new one
  // once it has a code.
  _pollTimer.stop();
  _loginMode = mode;
  // Set before the field is cleared below, since clearing emits textChanged and
  // controlTextDidChange consults this flag.
  _codeMode = mode == 1;
  if (!_loginWindow) return;
  const bool browser = mode == 0;
  for (QWidget* v : {static_cast<QWidget*>(_signInLead), static_cast<QWidget*>(_signInCodeLabel),
                     static_cast<QWidget*>(_copyCodeButton), static_cast<QWidget*>(_signInHint)})
    v->setVisible(browser);
  _emailLbl->setVisible(!browser);
  _emailBox->setVisible(!browser);
  _pwLbl->setVisible(mode == 2);
  _passwordBox->setVisible(mode == 2);
  _loginStatus->setText(QString());
  _signInSpinner->stopAnimation();
  // A submit in the previous mode may have left the button disabled and half transparent, so both
  // are reset here.
  _loginButton->setEnabled(true);
  orvanta_set_view_alpha(_loginButton, 1.0);

  if (mode == 0) {
    _loginWindow->setWindowTitle(QStringLiteral("Sign in to Orvanta Media"));
    styleLoginButtons(QStringLiteral("Use a code…"), QStringLiteral("Open Browser"));
    // Must come after the status text and spinner were reset above, because it sets its own
    // "Starting sign-in…" and starts the spinner.
    startBrowserSignIn();
  } else if (mode == 1) {
    _loginWindow->setWindowTitle(QStringLiteral("Sign in with a device code"));
    _emailLbl->setText(QStringLiteral("DEVICE CODE"));
    _emailField->setPlaceholderText(QStringLiteral("K7Q2M9XW4T"));
    // The field is shared between modes, so an address typed for one must not be left standing as
    // the device code of the other.
    _emailField->clear();
    styleLoginButtons(QStringLiteral("Use browser…"), QStringLiteral("Sign In"));
    setLoginStatus(QStringLiteral("Enter the device code assigned to this station."), false);
    _emailField->setFocus();
  } else {
    _loginWindow->setWindowTitle(QStringLiteral("Sign in to Orvanta Media"));
    _emailLbl->setText(QStringLiteral("EMAIL"));
    _emailField->setPlaceholderText(QStringLiteral("studio@example.com"));
    _emailField->clear();
    styleLoginButtons(QStringLiteral("Use a code…"), QStringLiteral("Sign In"));
    _emailField->setFocus();
  }
}

// From mode 1 it goes to the browser; from the browser or from the e-mail form it goes to the
// device code.
void OrvantaOnlineController::toggleLoginMode() { applyLoginMode(_loginMode == 1 ? 0 : 1); }

void OrvantaOnlineController::controlTextDidChange(QLineEdit* field) {
  if (!field) return;
  // The same handler serves the album search field, whose text filters the album rows and has
  // nothing to do with signing in.
  if (field == _albumSearchField) {
    _albumFilter = field->text();
    rebuildAlbumRows();
    return;
  }
  if (!_codeMode || field != _emailField) return;
  const QString text = field->text();
  const QString upper = text.toUpper();
  // Also ends the recursion: setText below emits textChanged, which calls this again with text
  // that is already upper case.
  if (text == upper) return;
  // Read before setText, which moves the cursor to the end. Without restoring it, typing in the
  // middle of a code would jump after each lower-case letter.
  const int cursor = field->cursorPosition();
  field->setText(upper);
  // Upper-casing can change the length, as "ß" becomes "SS", so the old position is checked
  // against the new text.
  if (cursor <= upper.size()) field->setCursorPosition(cursor);
}

// ---------------------------------------------------------------- browser

void OrvantaOnlineController::startBrowserSignIn() {
  if (!_auth) return;
  // Marks this start as the newest. An answer carrying an older number is discarded on the main
  // thread.
  const int64_t generation = ++_signInGeneration;
  _signInUserCode.reset();
  _signInURL.reset();
  if (_loginWindow) {
    _signInLead->setText(QStringLiteral("Give this code to the studio owner."));
    _signInCodeLabel->setText(kCodePlaceholder);
    _signInHint->setText(QString());
    // There is nothing to copy until the server has issued a code, so the button is off and drawn
    // as such.
    _copyCodeButton->setEnabled(false);
    orvanta_theme_style_pill(_copyCodeButton, QStringLiteral("Copy Code"), orvanta_theme_secondary(), false);
    _signInSpinner->startAnimation();
    setLoginStatus(QStringLiteral("Starting sign-in…"), false);
  }
  orvanta::online::DeviceAuthClient* auth = _auth.get();
  std::weak_ptr<int> alive = _alive;
  _signInQueue->async([=, this] {
    orvanta::online::AuthorizeResponse out;
    const bool ok = auth->begin(kScope, &out);
    const std::string error = ok ? std::string() : (auth->error().empty() ? "Could not start sign-in." : auth->error());
    // Error and interval are read on the queue directly after begin and carried to the main thread
    // by value, so the main thread doesn't read the client's state from there.
    const int interval = auth->interval();
    orvanta::mainAsync([=, this] {
      // A start answered after the window left browser mode (or after a
      // newer start or Cancel) opens no page and arms no poll.
      if (alive.expired() || generation != _signInGeneration || _loginMode != 0) return;
      if (ok) {
        // From now on the main button opens the page again instead of asking for a new code.
        _signInNeedsRestart = false;
        _signInUserCode = QString::fromStdString(out.user_code);
        // The complete address is preferred for opening; the plain one is used when the server
        // left it empty. The hint further down shows the plain one, for someone else to read.
        _signInURL = QString::fromStdString(!out.verification_uri_complete.empty() ? out.verification_uri_complete
                                                                                  : out.verification_uri);
        if (_loginWindow) {
          _signInCodeLabel->setText(*_signInUserCode);
          _copyCodeButton->setEnabled(true);
          orvanta_theme_style_pill(_copyCodeButton, QStringLiteral("Copy Code"), orvanta_theme_secondary(), true);
        }
        openSignInPage();
        if (_loginWindow) {
          _signInHint->setText(
              orvantaLinuxWords(
                  QStringLiteral("They enter it in Orvanta Media › Co-creators to approve this Mac (%1)."))
                  .arg(signInAddressForDisplay(QString::fromStdString(out.verification_uri))));
          setLoginStatus(QStringLiteral("Waiting for the studio owner to approve…"), false);
        }
        // The first poll waits for the interval held by the client; pollTick schedules the
        // following ones.
        schedulePollIn(interval);
      } else {
        if (_loginWindow) {
          _signInSpinner->stopAnimation();
          setLoginStatus(QStringLiteral("Couldn't start sign-in — check your connection. (%1)")
                             .arg(QString::fromStdString(error)),
                         true);
          _loginButton->setEnabled(true);
          orvanta_theme_style_pill(_loginButton, QStringLiteral("Try Again"), orvanta_theme_brand(), true);
        }
        // Makes the next press of the main button start over with a new code. Set even if the
        // window has gone.
        _signInNeedsRestart = true;
      }
    });
  });
}

// Returns true only when an address was handed over to be opened and that call reported success.
bool OrvantaOnlineController::openSignInPage() {
  // A one-time suppression: the flag is used up by this call, so a later press of the button does
  // open the page.
  if (_signInQuiet) {
    _signInQuiet = false;
    return false;
  }
  const QString address = _signInURL.value_or(QString());
  // A missing address becomes an empty string, finds no colon and is turned down with the unknown
  // schemes. The comparison is exact, so just lower-case "http" and "https" pass.
  const int colon = address.indexOf(QLatin1Char(':'));
  const QString scheme = colon > 0 ? address.left(colon) : QString();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return false;
  const QUrl url(address, QUrl::StrictMode);
  // A matching scheme is not enough: strict parsing must succeed and there must be a host, so a
  // bare "https:" opens nothing.
  if (!url.isValid() || url.host().isEmpty()) return false;
  return _deps.openURL(address);
}

QString OrvantaOnlineController::signInAddressForDisplay(const QString& address) const {
  const QUrl url(address, QUrl::StrictMode);
  // Leaves host and path, dropping scheme, port and query, to keep it short enough to read out or
  // type. Text that can't be parsed is shown unchanged.
  if (url.isValid() && !url.host().isEmpty()) return url.host() + url.path();
  return address;
}

void OrvantaOnlineController::copySignInCode() {
  if (!_signInUserCode || _signInUserCode->isEmpty()) return;
  if (QClipboard* clip = QGuiApplication::clipboard()) {
    clip->clear();
    clip->setText(*_signInUserCode);
  }
  if (!_copyCodeButton) return;
  orvanta_theme_style_pill(_copyCodeButton, QStringLiteral("Copied"), orvanta_theme_secondary(), true);
  // The window may be deleted during the 1.5 seconds before the title changes back. A QPointer
  // turns null then, where a plain pointer would dangle.
  QPointer<OrvantaPaneButton> button = _copyCodeButton;
  orvanta::mainAfter(1.5, [button] {
    if (button) orvanta_theme_style_pill(button, QStringLiteral("Copy Code"), orvanta_theme_secondary(), true);
  });
}

// ---------------------------------------------------------------- the main button

void OrvantaOnlineController::submitLogin() {
  if (!_loginWindow) return;
  if (_loginMode == 1) {
    const QString code = _emailField->text();
    if (code.isEmpty()) {
      _loginStatus->setText(QStringLiteral("Enter the device code."));
      return;
    }
    submitDeviceCode(code);
    return;
  }
  if (_loginMode == 2) {
    const QString email = _emailField->text();
    const QString password = _passwordField->text();
    if (email.isEmpty() || password.isEmpty()) {
      _loginStatus->setText(QStringLiteral("Enter your email and password."));
      return;
    }
    _loginButton->setEnabled(false);
    orvanta_set_view_alpha(_loginButton, 0.5);
    setLoginStatus(QStringLiteral("Signing in…"), false);
    // Replaces any earlier attempt, including a browser start still waiting for its answer, and
    // lets Cancel make this one stale.
    const int64_t generation = ++_signInGeneration;
    orvanta::online::DeviceAuthClient* auth = _auth.get();
    const orvanta::online::EnvConfig env = _env;
    const std::string e = email.toStdString(), pw = password.toStdString();
    std::weak_ptr<int> alive = _alive;
    _signInQueue->async([=, this] {
      std::string error;
      // The password path also rests on a device authorization: begin obtains a user code, which
      // native_media_signin then takes together with the credentials. The response itself isn't
      // needed, hence the null.
      bool ok = auth && auth->begin(kScope, nullptr);
      if (!ok) {
        error = auth && !auth->error().empty() ? auth->error() : "Could not start sign-in.";
      } else if (!orvanta::online::native_media_signin(env, e, pw, auth->user_code(), &error)) {
        ok = false;
        if (error.empty()) error = "Sign-in failed.";
      }
      orvanta::mainAsync([=, this] {
        // Cancel or a newer attempt has changed the generation by now, and a dropped window leaves
        // nowhere to show the result.
        if (alive.expired() || generation != _signInGeneration || !_loginWindow) return;
        if (ok) {
          setLoginStatus(QStringLiteral("Authorizing…"), false);
          // Success here yields no tokens yet; the poll fetches them. The main button stays
          // disabled until that poll reports a final state. After this first 1.5 seconds, pollTick
          // uses the client's interval.
          schedulePollIn(1.5);
        } else {
          _loginButton->setEnabled(true);
          orvanta_set_view_alpha(_loginButton, 1.0);
          setLoginStatus(QString::fromStdString(error), true);
        }
      });
    });
    return;
  }
  // "Open Browser" opens the page again on every press: a tab closed by
  // mistake must be reachable from here.
  if (!_signInNeedsRestart && _signInURL)
    openSignInPage();
  else
    startBrowserSignIn();
}

void OrvantaOnlineController::submitDeviceCode(const QString& code) {
  if (_loginWindow) {
    _loginButton->setEnabled(false);
    orvanta_set_view_alpha(_loginButton, 0.5);
    setLoginStatus(QStringLiteral("Checking code…"), false);
  }
  const std::string url = _env.api_base_url + "/device/code-login";
  // Upper-cased again here so that the request doesn't depend on the field having done it.
  const orvanta::online::FormFields fields{{"code", code.toUpper().toStdString()},
                                           {"device_id", orvanta_install_id(prefs())}};
  std::weak_ptr<int> alive = _alive;
  // This request doesn't use the device authorization client, so it needn't wait its turn on the
  // sign-in queue.
  orvanta::globalAsync(orvanta::QoS::UserInitiated, [=, this] {
    int status = 0;
    std::string body;
    const bool answered = orvanta::online::authed_post_fields(url, "", fields, &status, &body, nullptr, 60);
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      // Cancel may have dropped the window during the request, which leaves the pointer null.
      // setLoginStatus makes the same test for the label.
      if (_loginButton) {
        _loginButton->setEnabled(true);
        orvanta_set_view_alpha(_loginButton, 1.0);
      }
      const auto o = orvanta::online::parse_object(body);
      if (!answered) {
        setLoginStatus(QStringLiteral("Network error — check your connection."), true);
      } else if (status == 200) {
        const std::string access = orvanta::online::to_std(orvanta::online::dict_string(o, "access_token"));
        // A 200 without an access token is treated as a failure, before anything is stored or the
        // signed-in state is set.
        if (access.empty()) {
          setLoginStatus(QStringLiteral("Unexpected server response."), true);
          return;
        }
        Tokens t;
        t.access_token = access;
        t.refresh_token = orvanta::online::to_std(orvanta::online::dict_string(o, "refresh_token"));
        const int32_t life = orvanta::online::dict_int(o, "expires_in", 0);
        // A missing, zero or negative lifetime becomes 43200, while a reply of 3600 is kept as it
        // is.
        t.expires_in = life < 1 ? 43200 : life;
        t.expires_at = 0;
        t.scope = "tether";
        // Saved explicitly because these tokens come from the reply; on the polling path they are
        // read from the store instead.
        _store->save(_env, t);
        finishInteractiveSignIn(t);
      } else {
        // The server's message is shown just when it is a JSON string; a missing one or another
        // type falls back to the fixed text.
        const auto message = orvanta::online::dict_string(o, "message");
        setLoginStatus(message && o && o->at("message").is_string() ? QString::fromStdString(*message)
                                                                    : QStringLiteral("That code was not accepted."),
                       true);
      }
    });
  });
}

// ---------------------------------------------------------------- polling

void OrvantaOnlineController::schedulePollIn(double seconds) {
  std::weak_ptr<int> alive = _alive;
  // At least one second passes between polls even if the interval is 0: 0 becomes 1, while 1.5 and
  // 5 stay. The timer fires once, so pollTick has to arm it again to go on.
  _pollTimer.startOnce(std::max(seconds, 1.0), [this, alive] {
    if (!alive.expired()) pollTick();
  });
}

void OrvantaOnlineController::pollTick() {
  _pollTimer.stop();
  if (!_auth) return;
  // The poll waits for its request off the main thread, on the queue of the
  // client's other steps; its answer is applied here in order.
  const int64_t generation = _signInGeneration;
  orvanta::online::DeviceAuthClient* auth = _auth.get();
  std::weak_ptr<int> alive = _alive;
  _signInQueue->async([=, this] {
    const DeviceAuthState state = auth->poll();
    const int interval = auth->interval();
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      if (state == DeviceAuthState::SignedIn) {
        // The store holds the approved tokens whatever happened meanwhile.
        Tokens t;
        // This branch skips the generation test, so an approval counts even after Cancel. The test
        // of _signedIn keeps a second answer from finishing the sign-in twice.
        if (!_signedIn && _store->load(_env, t)) finishInteractiveSignIn(t);
      } else if (generation == _signInGeneration) {
        // These three states are final: the button is given back, the reason is shown and no
        // further poll is armed.
        if (state == DeviceAuthState::Denied || state == DeviceAuthState::Expired ||
            state == DeviceAuthState::Error) {
          if (_loginWindow) {
            _signInSpinner->stopAnimation();
            _loginButton->setEnabled(true);
            orvanta_set_view_alpha(_loginButton, 1.0);
            setLoginStatus(state == DeviceAuthState::Denied    ? QStringLiteral("Sign-in was declined in the browser.")
                           : state == DeviceAuthState::Expired ? QStringLiteral("The sign-in code expired — try again.")
                                                               : QStringLiteral("Sign-in failed — try again."),
                           true);
            if (_loginMode == 0)
              orvanta_theme_style_pill(_loginButton, QStringLiteral("Try Again"), orvanta_theme_brand(), true);
          }
          // The code is spent, so in browser mode the next press must request a new one and not
          // reopen the old page.
          _signInNeedsRestart = true;
        } else if (_loginWindow || _signInUserCode) {
          // Any other state means still waiting. Polling goes on while a window or a code exists,
          // using the interval read after this poll, since the client may have changed it.
          schedulePollIn(interval);
        }
      }
      refresh();
    });
  });
}

// The common end of all three modes, on the main thread. The signed-in state is set before the
// window is dropped and the snapshot published, so the engine's copy already reflects the new
// sign-in.
void OrvantaOnlineController::finishInteractiveSignIn(const Tokens& tokens) {
  _pollTimer.stop();
  if (_signInSpinner) _signInSpinner->stopAnimation();
  _tokens = tokens;
  _signedIn = true;
  keepAccountForSignIn();
  // Turns a lifetime into a wall-clock time: 3600 means one hour from now. Without a positive
  // lifetime the previous value is kept.
  if (tokens.expires_in > 0) _tokenExpiresAt = wallNow() + double(tokens.expires_in);
  _signInUserCode.reset();
  _signInURL.reset();
  dropLoginWindow();
  publishEngineSnapshot();
  orvanta_field_log("[Orvanta][AUTH] signed in to Orvanta Media");
  std::weak_ptr<int> alive = _alive;
  fetchAccountAndAlbumsAllowingFirstPick(false, [this, alive] {
    if (alive.expired()) return;
    // The signed-in notification waits for two steps, fetching account and albums and then the
    // album question, so listeners hear of it only once the latter has called back.
    askWhichAlbumThen([] { OrvantaNotificationCenter::defaultCenter().post(kOrvantaOnlineSignedIn); });
  });
}

void OrvantaOnlineController::cancelLogin() {
  _pollTimer.stop();
  // Makes browser and password starts still in progress stale, so their answers open no page and
  // arm no poll.
  ++_signInGeneration;
  _signInUserCode.reset();
  _signInURL.reset();
  dropLoginWindow();
}
