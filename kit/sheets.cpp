/*
 * Builds modal sheets sized to their text, accessory and buttons, and runs each in a nested event
 * loop that returns the code of the button chosen. The run functions build a window, settle its
 * host and its Return and Escape buttons, then hand it to runBuilt(), which shows it, waits and
 * deletes it. Clicks, keys and stopModal() all end the wait through stopWithCode(). The list in
 * running() keeps sheets in opening order; choosing a host, stopping and counting all read it.
 */
#include "kit/sheets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "platform/mainloop/main_queue.h"

namespace {

// Empty until setMainWindowProvider() is called, so test it before calling it.
std::function<QWidget*()>& mainWindowProvider() {
  static std::function<QWidget*()> p;
  return p;
}

// Newest last, since runs nest. An entry turns null if its window is destroyed, so readers check
// each one.
QList<QPointer<OrvantaSheetWindow>>& running() {
  static QList<QPointer<OrvantaSheetWindow>> r;
  return r;
}

bool hasSheetAttached(QWidget* w) {
  for (const auto& s : running())
    if (s && s->host() == w) return true;
  return false;
}

bool staysOnTop(const QWidget* w) { return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

// A window of ours that stays above the others (the licence) would hide a
// sheet beside it, and the sheet's modality would leave it unanswerable.
bool aWindowStaysOnTop(const QWidget* besides) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == besides || !w->isVisible() || !staysOnTop(w)) continue;
    const Qt::WindowType type = w->windowType();
    // Tooltips and popups are passing windows and do not count.
    if (type == Qt::ToolTip || type == Qt::Popup) continue;
    return true;
  }
  return false;
}

}  // namespace

OrvantaSheetWindow::OrvantaSheetWindow(const QStringList&, int)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QString());
  setSizeGripEnabled(false);
  // Ending a sheet never counts as closing the application's last window.
  setAttribute(Qt::WA_QuitOnClose, false);
}

void OrvantaSheetWindow::stopWithCode(long code) {
  // Set before done(), so that closeEvent() lets a close through and innermost() passes over this
  // sheet while its run is still unwinding.
  stopping_ = true;
  done(int(code));
}

void OrvantaSheetWindow::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  if (k == Qt::Key_Return || k == Qt::Key_Enter) {
    // The key is accepted even when no button answers to it; otherwise QDialog would apply its own
    // default-button handling.
    if (returnIndex_ >= 0 && returnIndex_ < buttons_.size()) buttons_[returnIndex_]->click();
    e->accept();
    return;
  }
  if (k == Qt::Key_Escape || (k == Qt::Key_Period && (e->modifiers() & Qt::ControlModifier))) {
    if (escapeIndex_ >= 0 && escapeIndex_ < buttons_.size()) buttons_[escapeIndex_]->click();
    // Passed on, Escape would make QDialog reject the sheet, ending it without a button's code.
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void OrvantaSheetWindow::closeEvent(QCloseEvent* e) {
  // No close button: a button, Return, Escape or a stop ends the sheet.
  if (!stopping_) e->ignore();
}

void OrvantaSheetWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!accessory_) return;
  QWidget* target = nullptr;
  if (accessory_->focusPolicy() != Qt::NoFocus) target = accessory_;
  // An accessory that takes no focus itself passes it to its first child that does and is not
  // hidden. In the name picker that is the search field, which is created before the table.
  if (!target)
    for (QWidget* c : accessory_->findChildren<QWidget*>())
      if (c->focusPolicy() != Qt::NoFocus && c->isVisibleTo(this)) {
        target = c;
        break;
      }
  if (target) target->setFocus(Qt::OtherFocusReason);
}

void OrvantaSheets::setMainWindowProvider(std::function<QWidget*()> p) { mainWindowProvider() = std::move(p); }

double OrvantaSheets::sheetHeightForText(const QString& text, const QFont& font, double width) {
  if (text.isEmpty()) return 0;
  QFontMetricsF fm(font);
  // The huge height leaves wrapping limited by width alone. Rounding up and adding 2 keeps the
  // last line from being clipped: 30.4 becomes 33.
  const QRectF r = fm.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
  return std::ceil(r.height()) + 2;
}

OrvantaLabel* OrvantaSheets::makeWrappingLabel(const QString& text, QWidget* parent) {
  OrvantaLabel* l = makeLabel(text, parent);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

// Picks the button Escape presses: "Cancel" in any case, wherever it stands, else the last button,
// or the first if the last is destructive. "Keep", "Delete" with destructive index 1 gives 0.
// Fewer than two titles give -1, no button.
int OrvantaSheets::orvantaEscapeIndexForTitles(const QStringList& titles, long destructiveIndex) {
  if (titles.size() < 2) return -1;
  for (int i = 0; i < titles.size(); ++i)
    if (titles[i].compare(QLatin1String("Cancel"), Qt::CaseInsensitive) == 0) return i;
  const int last = int(titles.size()) - 1;
  return last == destructiveIndex ? 0 : last;
}

void OrvantaSheets::sheetButtonClicked(OrvantaButton* button) {
  if (!button) return;
  auto* sheet = qobject_cast<OrvantaSheetWindow*>(button->window());
  if (!sheet) return;
  // The tag is the button's position, so the third button returns kOrvantaSheetFirstButton + 2.
  sheet->stopWithCode(kOrvantaSheetFirstButton + button->property("tag").toInt());
}

OrvantaSheetWindow* OrvantaSheets::buildSheetWithTitle(const QString& title0, const QString& message,
                                                       const QStringList& titles0, long destructiveIndex,
                                                       QWidget* accessory) {
  const QString title = title0.isNull() ? QString("") : title0;
  // There must be at least one button, as the sheet has no close button.
  const QStringList titles = titles0.isEmpty() ? QStringList{QStringLiteral("OK")} : titles0;
  auto* w = new OrvantaSheetWindow(titles, int(destructiveIndex));
  OrvantaLayer* bg = OrvantaLayer::of(w);
  bg->background = OrvantaTheme::appBackgroundColor();
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, OrvantaTheme::appBackgroundColor().color());
  w->setPalette(pal);

  // Width: 460, or the accessory plus margins, widened for the buttons.
  double width = 460;
  // 48 is the two side margins of 24. The accessory's size is read, not set, so the caller must
  // size it beforehand.
  if (accessory && accessory->width() + 48 > width) width = accessory->width() + 48;
  const QFont buttonFont = orvanta_semibold_system_font(12);
  QFontMetricsF bfm(buttonFont);
  QList<double> widths;
  double row = 0;
  for (const QString& t : titles) {
    const double bw = std::max(92.0, std::ceil(bfm.horizontalAdvance(t)) + 32);
    widths << bw;
    row += bw;
  }
  row += 10 * (titles.size() - 1);
  // Without an accessory, three buttons of 150 make a row of 470 and a sheet 518 wide, where they
  // just fit. Three of 200 make 620, the width stops at 620, and the remaining 572 is too narrow,
  // so they are stacked.
  if (row + 48 > width) width = std::min(row + 48, 620.0);
  const double content = width - 48;
  const bool stacked = row > content;
  const double area = stacked ? 30 * titles.size() + 8 * (titles.size() - 1) : 30;

  const QFont titleFont = orvanta_semibold_system_font(15);
  const QFont messageFont = orvanta_system_font(12);
  const double th = sheetHeightForText(title, titleFont, content);
  const double mh = message.isEmpty() ? 0 : sheetHeightForText(message, messageFont, content);
  const double ah = accessory ? accessory->height() : 0;
  // The gaps of 24, 10 and 18 added here are used again when the parts are placed below; change
  // both together, or parts overlap or leave holes.
  double height = 24 + th;
  if (mh > 0) height += 10 + mh;
  if (ah > 0) height += 18 + ah;
  height += 24 + area + 18;
  w->setFixedSize(int(std::ceil(width)), int(std::ceil(height)));

  // Top-down placement from here on.
  w->title_ = makeWrappingLabel(title, w);
  w->title_->setFont(titleFont);
  w->title_->setTextColor(OrvantaTheme::primaryTextColor());
  w->title_->setGeometry(24, 24, int(content), int(th));
  double y = 24 + th;
  if (!message.isEmpty()) {
    w->message_ = makeWrappingLabel(message, w);
    w->message_->setFont(messageFont);
    w->message_->setTextColor(orvanta_theme_help());
    w->message_->setGeometry(24, int(y + 10), int(content), int(mh));
    y += 10 + mh;
  }
  if (accessory) {
    accessory->setParent(w);
    accessory->move(24, int(y + 18));
    // setParent() hides a widget, so it has to be shown again.
    accessory->show();
    w->accessory_ = accessory;
  }

  int escape = orvantaEscapeIndexForTitles(titles, destructiveIndex);
  // Return presses the first button unless that one is destructive or is Escape's. For "Cancel",
  // "Delete" with index 1, Escape cancels and Return does nothing.
  int ret = destructiveIndex == 0 ? -1 : 0;
  if (escape == 0) ret = -1;
  // A notice (one button, nothing to fill in) has one way out: Return and Escape both take it.
  if (titles.size() == 1 && !accessory && destructiveIndex != 0) ret = escape = 0;
  w->returnIndex_ = ret;
  w->escapeIndex_ = escape;
  w->stacked_ = stacked;

  const double bottom = height - 18;  // bottom edge of the last button row
  double right = width - 24;
  const double areaTop = bottom - area;
  for (int i = 0; i < titles.size(); ++i) {
    OrvantaButton* b = makeButton(titles[i], [](OrvantaButton* s) { sheetButtonClicked(s); }, w);
    b->setProperty("tag", i);
    // The destructive colour comes first, so a destructive first button is red and not the brand
    // colour.
    OrvantaColor c = i == destructiveIndex ? OrvantaTheme::redColor()
                     : i == 0              ? OrvantaTheme::brandColor()
                                           : OrvantaTheme::grayColor();
    styleButton(b, titles[i], c, true, 12);
    if (stacked) {
      // The first button is on top; 38 is a height of 30 plus a gap of 8.
      b->setGeometry(24, int(areaTop + 38 * i), int(content), 30);
    } else {
      const double bw = widths[i];
      // Placed from the right edge leftwards, so the first button is the rightmost.
      b->setGeometry(int(right - bw), int(bottom - 30), int(bw), 30);
      right -= bw + 10;
    }
    w->buttons_ << b;
  }
  return w;
}

// Prefers the active window, then the main window, taking neither if hidden or already carrying a
// sheet. A null result makes runBuilt() block the whole application instead.
QWidget* OrvantaSheets::chooseHost() {
  QWidget* host = nullptr;
  QWidget* key = QApplication::activeWindow();
  if (key && key->isVisible() && !hasSheetAttached(key)) {
    host = key;
  } else if (mainWindowProvider()) {
    QWidget* main = mainWindowProvider()();
    if (main && main->isVisible() && !hasSheetAttached(main)) host = main;
  }
  QWidget* modal = QApplication::activeModalWidget();
  // An attached sheet blocks only its host; behind another modal window it could not be answered,
  // so it gets no host.
  if (modal && modal != host) host = nullptr;
  return host;
}

long OrvantaSheets::runSheetWithTitle(const QString& title, const QString& message, const QStringList& buttons,
                                      long destructiveIndex, QWidget* accessory) {
  OrvantaSheetWindow* w = buildSheetWithTitle(title, message, buttons, destructiveIndex, accessory);
  // Stored in the window as well, because hasSheetAttached() reads it there.
  w->host_ = chooseHost();
  return runBuilt(w, w->host_);
}

long OrvantaSheets::runAlert(const QString& message, const QString& informative, const QStringList& buttons,
                             int escapeIndex, QWidget* accessory) {
  OrvantaSheetWindow* w = buildSheetWithTitle(message, informative, buttons, -1, accessory);
  // Replaces the keys chosen while building: Return takes the first button, and an escapeIndex
  // outside the buttons leaves Escape without one.
  w->returnIndex_ = 0;
  w->escapeIndex_ = escapeIndex >= 0 && escapeIndex < w->buttons_.size() ? escapeIndex : -1;
  if (w->buttons_.size() == 1 && !accessory) w->escapeIndex_ = 0;  // a notice
  return runBuilt(w, nullptr);
}

// Takes over w and deletes it before returning, so the caller must not use the pointer afterwards.
long OrvantaSheets::runBuilt(OrvantaSheetWindow* w, QWidget* host) {
  if (host) {
    // Attached: modal to its host only, at the top centre of the host.
    const QSize s = w->size();
    const Qt::WindowFlags f = w->windowFlags();
    // The flags are passed again because setParent() without them would turn the dialog into a
    // plain child inside the host.
    w->setParent(host, f);
    w->setWindowModality(Qt::WindowModal);
    const QRect hg = host->geometry();
    // For a host at x 100, 1000 wide, a sheet of 460 goes to x 370.
    w->move(hg.x() + (hg.width() - s.width()) / 2, hg.y());
    if (staysOnTop(host)) w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  } else {
    w->setWindowModality(Qt::ApplicationModal);
    if (aWindowStaysOnTop(w)) w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (QScreen* sc = QGuiApplication::primaryScreen()) {
      const QRect g = sc->availableGeometry();
      w->move(g.center() - QPoint(w->width() / 2, w->height() / 2));
    }
  }
  // Listed before exec(), so that code running in the nested loop can find and stop it.
  running().append(w);
  if (host) {
    // A click on the host makes it the window the keys go to, and a window a
    // sheet blocks drops them: the sheet takes them back, as it would keep them
    // where sheets are the platform's own.
    QPointer<OrvantaSheetWindow> sheet = w;
    QPointer<QWidget> blocked = host;
    // With w as the context object, the connection ends when the sheet is deleted.
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, w, [sheet, blocked](QWindow* focus) {
      if (!sheet || !blocked || !focus || focus != blocked->windowHandle()) return;
      // Waits until the focus change has been handled; the sheet may have ended by then, hence the
      // second check.
      QTimer::singleShot(0, sheet, [sheet] {
        if (!sheet || sheet->isStopping() || !sheet->isVisible()) return;
        sheet->raise();
        sheet->activateWindow();
      });
    });
  }
  w->show();
  w->raise();
  w->activateWindow();
  // Blocks here while events go on being handled, so further sheets may open and end inside this
  // call.
  const long code = w->exec();
  running().removeAll(QPointer<OrvantaSheetWindow>(w));
  running().removeAll(QPointer<OrvantaSheetWindow>());
  w->hide();
  // The accessory belongs to the caller; hand it back unparented.
  if (QWidget* a = w->accessory_) {
    a->hide();
    // Still a child, it would be destroyed with the sheet below.
    a->setParent(nullptr);
  }
  delete w;
  return code;
}

void OrvantaSheets::showSheetWithTitle(const QString& title, const QString& message) {
  runSheetWithTitle(title, message, {QStringLiteral("OK")}, -1, nullptr);
}

void OrvantaSheets::showAlert(const QString& title, const QString& message) {
  const QString t = title.isEmpty() ? QStringLiteral("Orvanta Tether") : title;
  const QString m = message.isNull() ? QString("") : message;
  // The strings are captured by value, so the queued call does not rely on the caller's
  // references.
  orvanta::mainAsync([t, m] { showSheetWithTitle(t, m); });
}

// Ends only the newest sheet still running. With two open, two calls in a row end the inner and
// then the outer, even before the inner run has returned. False means there was none to stop.
bool OrvantaSheets::stopModal(long code) {
  OrvantaSheetWindow* s = innermost();
  if (!s) return false;
  s->stopWithCode(code);
  return true;
}

int OrvantaSheets::runningCount() {
  int n = 0;
  // A sheet already told to stop stays listed until its run unwinds, but is not counted.
  for (const auto& s : running())
    if (s && !s->isStopping()) ++n;
  return n;
}

OrvantaSheetWindow* OrvantaSheets::innermost() {
  // A sheet whose run has been ended is no longer the one to stop.
  for (auto it = running().rbegin(); it != running().rend(); ++it)
    if (*it && !(*it)->isStopping()) return *it;
  return nullptr;
}
