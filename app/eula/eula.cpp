/*
 * Holds the application's start behind an agreement and builds the window that shows the legal
 * texts. runEulaGateThen keeps the caller's enter function and runs it at once when the stored
 * acceptance names the shipped version; otherwise the agreement window opens and its callbacks
 * lead back into the gate. Ticking the box enables the accept button, and accepting writes the
 * preferences, drops the window and then runs enter. The legal window is independent of the gate
 * and fills one text document through a single cursor, so the order of the append calls is the
 * order on the page.
 */
#include "app/eula/eula.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "platform/dispatch/dispatch.h"
#include "platform/preferences/preferences.h"

bool eulaAcceptedForCurrentVersion(const OrvantaPreferences& prefs, const QString& current) {
  if (!prefs.boolForKey(kOrvantaEulaAcceptedKey)) return false;
  const QString v = prefs.stringForKey(kOrvantaEulaAcceptedVersionKey);
  // Versions are compared as exact text, so a stored "1.0" does not cover "1.0.0". Qt calls a null
  // string equal to an empty one, so the null check keeps a null stored version from matching an
  // empty current one.
  return !v.isNull() && v == current;
}

void recordEulaAcceptance(OrvantaPreferences& prefs, const QString& version, const QString& appVersion, double now) {
  prefs.setString(kOrvantaEulaAcceptedVersionKey, version);
  prefs.setDouble(kOrvantaEulaAcceptedAtKey, now);
  prefs.setString(kOrvantaEulaAcceptedAppVersionKey, appVersion.isNull() ? QString("") : appVersion);
  // Last, so an interrupted write never counts as accepted.
  prefs.setBool(kOrvantaEulaAcceptedKey, true);
}

static void centreOnScreen(QWidget* w) {
  // primaryScreen is null when there is no screen, and the widget then stays where it is. The size
  // must be settled before the call: a 620 by 560 window on a free area of 1920 by 1080 at the
  // origin has its centre at 959, 539 and moves to 649, 259.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->availableGeometry();
    w->move(g.center() - QPoint(w->width() / 2, w->height() / 2));
  }
}

// ---- EULA window ----

OrvantaEulaWindow::OrvantaEulaWindow(const OrvantaResources& r)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Orvanta Tether — Agreement"));
  // Leaving it by accepting must not quit before the main window shows.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFixedSize(620, 560);
  OrvantaLayer::of(this)->background = OrvantaTheme::appBackgroundColor();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, OrvantaTheme::appBackgroundColor().color());
  setPalette(pal);

  OrvantaLabel* title = makeLabel(QStringLiteral("Orvanta Tether"), this);
  title->setFont(orvanta_bold_system_font(20));
  orvanta_set_frame(title, QRectF(24, 516, 572, 28));

  version_ = QStringLiteral("End User License Agreement — version %1").arg(r.currentEulaVersion());
  OrvantaLabel* version = makeLabel(version_, this);
  version->setTextColor(orvanta_theme_help());
  orvanta_set_frame(version, QRectF(24, 494, 572, 18));

  text_ = new QTextEdit(this);
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setAcceptRichText(false);
  text_->setFrameShape(QFrame::Box);
  text_->setLineWidth(1);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  text_->document()->setDocumentMargin(12);
  // setPlainText shows the Markdown characters as written, with no markup interpreted.
  text_->setPlainText(r.legalDocText(QStringLiteral("EULA.md")));
  orvanta_set_frame(text_, QRectF(24, 132, 572, 350));

  OrvantaLabel* pointer = makeLabel(
      QStringLiteral(
          "Also review: Privacy Policy · Terms of Service · Third-Party Notices (Help ▸ Legal & Licenses)"),
      this);
  pointer->setFont(orvanta_system_font(11));
  pointer->setTextColor(orvanta_theme_help());
  orvanta_set_frame(pointer, QRectF(24, 108, 572, 16));

  checkbox_ = new QCheckBox(
      QStringLiteral("  I have read and agree to the EULA, Terms of Service, and Privacy Policy."), this);
  checkbox_->setChecked(false);
  orvanta_set_frame(checkbox_, QRectF(24, 64, 572, 22));
  // The callbacks are looked up when the signal fires, so the gate can assign them after
  // construction; an unset one is skipped.
  QObject::connect(checkbox_, &QCheckBox::toggled, this, [this] {
    if (onCheckboxToggled) onCheckboxToggled();
  });

  accept_ = makeButton(QStringLiteral("Accept and Continue"), [this](OrvantaButton*) {
    if (onAccept) onAccept();
  }, this);
  // Starts disabled to match the unticked box; eulaCheckboxToggled styles it again with the box's
  // state.
  styleButton(accept_, QStringLiteral("Accept and Continue"), OrvantaTheme::blueColor(), false);
  orvanta_set_frame(accept_, QRectF(360, 20, 176, 32));

  decline_ = makeButton(QStringLiteral("Decline and Quit"), [this](OrvantaButton*) {
    if (onDecline) onDecline();
  }, this);
  styleButton(decline_, QStringLiteral("Decline and Quit"), OrvantaTheme::grayColor(), true);
  orvanta_set_frame(decline_, QRectF(24, 20, 150, 32));

  centreOnScreen(this);
}

// An ignored close event leaves the window on screen, so taking it down has to go through hide, as
// acceptEula does.
void OrvantaEulaWindow::closeEvent(QCloseEvent* e) {
  // Not closable: the operator accepts or declines.
  e->ignore();
}

// ---- gate ----

OrvantaEulaGate::OrvantaEulaGate(OrvantaResources resources, OrvantaPreferences& prefs, QString appVersion,
                                 std::function<double()> wallClock)
    : resources_(std::move(resources)), prefs_(prefs), appVersion_(std::move(appVersion)), clock_(std::move(wallClock)) {
  // Calling an empty std::function would throw, so recordEulaAcceptance relies on this default.
  // prefs_ is a reference, so the preferences must outlive the gate.
  if (!clock_) clock_ = [] { return orvanta::systemClock().wallNow(); };
}

// The window has no parent, so the gate owns it, and its callbacks capture the gate and must not
// outlive it. The QPointer reads null once the window is gone, and deleting null does nothing.
OrvantaEulaGate::~OrvantaEulaGate() { delete window_.data(); }

bool OrvantaEulaGate::eulaAcceptedForCurrentVersion() const {
  // The leading :: is needed, as the member of the same name hides the free function here.
  return ::eulaAcceptedForCurrentVersion(prefs_, resources_.currentEulaVersion());
}

void OrvantaEulaGate::runEulaGateThen(std::function<void()> enter) {
  // Stored first because both paths use it: the accepted one calls it before returning, the other
  // leaves it for acceptEula. This method does not wait for an answer, so code after the call can
  // run before the application is entered.
  enter_ = std::move(enter);
  if (eulaAcceptedForCurrentVersion()) {
    if (enter_) enter_();
    return;
  }
  showEulaAcceptanceScreen();
}

void OrvantaEulaGate::showEulaAcceptanceScreen() {
  if (!window_) {
    window_ = new OrvantaEulaWindow(resources_);
    window_->onCheckboxToggled = [this] { eulaCheckboxToggled(); };
    window_->onAccept = [this] { acceptEula(); };
    window_->onDecline = [this] { declineEula(); };
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void OrvantaEulaGate::eulaCheckboxToggled() {
  if (!window_) return;
  styleButton(window_->continueButton(), QStringLiteral("Accept and Continue"), OrvantaTheme::blueColor(),
              window_->acceptCheckbox()->isChecked());
}

void OrvantaEulaGate::recordEulaAcceptance() {
  ::recordEulaAcceptance(prefs_, resources_.currentEulaVersion(), appVersion_, clock_());
}

void OrvantaEulaGate::acceptEula() {
  // Checked here as well because acceptEula is public and can be called without the button;
  // without a tick nothing is recorded.
  if (!window_ || !window_->acceptCheckbox()->isChecked()) return;
  recordEulaAcceptance();
  window_->hide();
  // This runs inside the accept button's own callback, so the window is deleted later from the
  // event loop, not under its caller. Clearing window_ now makes a second acceptEula return early
  // and lets a later show build a new window.
  window_->deleteLater();
  window_ = nullptr;
  if (enter_) {
    // Called through a copy, since entering may replace enter_ by another runEulaGateThen, which
    // would destroy the function while it runs.
    auto enter = enter_;
    enter();
  }
}

void OrvantaEulaGate::declineEula() {
  // A handler from setDeclineHandler takes the place of the application's quit. This method writes
  // no preference and does not call enter_.
  if (quit_) {
    quit_();
    return;
  }
  QCoreApplication::quit();
}

// ---- Legal & Licenses ----

static QTextCharFormat charFormat(const QFont& f, const QColor& c) {
  QTextCharFormat cf;
  cf.setFont(f);
  cf.setForeground(c);
  return cf;
}

static void appendParagraphs(QTextCursor& to, const QString& text, const QTextBlockFormat& bf,
                             const QTextCharFormat& cf) {
  // Each line is a paragraph with its own spacing, as the text's "\n" ends one.
  const QStringList lines = text.split(QLatin1Char('\n'));
  // The block is inserted before its text, so the paragraph already written is left alone. split
  // keeps empty lines: "a\n\nb" gives three blocks, the middle one empty but with its own margins.
  for (const QString& line : lines) {
    to.insertBlock(bf, cf);
    to.insertText(line, cf);
  }
}

void OrvantaLegalWindow::appendLegalHeading(const QString& text, QTextCursor& to) {
  QTextBlockFormat bf;
  bf.setTopMargin(16);
  bf.setBottomMargin(4);
  appendParagraphs(to, text, bf, charFormat(orvanta_bold_system_font(15), OrvantaTheme::brandTextColor().color()));
}

void OrvantaLegalWindow::appendLegalBody(const QString& text, QTextCursor& to) {
  QTextBlockFormat bf;
  bf.setBottomMargin(8);
  bf.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
  QFont f = orvanta_system_font(12);
  orvanta_font_set_points(f, 12.5);
  appendParagraphs(to, text, bf, charFormat(f, orvanta_theme_ink().color()));
}

OrvantaLegalWindow::OrvantaLegalWindow(const OrvantaResources& r, const OrvantaLegalInfo& info)
    : QWidget(nullptr, Qt::Window) {
  setWindowTitle(QStringLiteral("Legal & Licenses"));
  resize(660, 640);
  setMinimumSize(480, 420);
  text_ = new QTextEdit(this);
  text_->setReadOnly(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(text_);
  QTextDocument* doc = text_->document();
  // setDocumentMargin writes the root frame's margins too, so it has to come before the four
  // separate margins set below.
  doc->setDocumentMargin(0);
  QTextFrameFormat ff = doc->rootFrame()->frameFormat();
  ff.setLeftMargin(26);
  ff.setRightMargin(26);
  ff.setTopMargin(22);
  ff.setBottomMargin(22);
  doc->rootFrame()->setFrameFormat(ff);

  // A new document already has one empty block. The title goes straight into it, so no blank
  // paragraph appears above; the append helpers start a new block each time.
  QTextCursor c(doc);
  QTextBlockFormat first;
  c.setBlockFormat(first);
  c.insertText(QStringLiteral("Orvanta Tether — Legal & Licenses"),
               charFormat(orvanta_bold_system_font(19), orvanta_theme_ink().color()));
  appendLegalHeading(QStringLiteral("About this build"), c);
  // The three values go through one arg call, which replaces in a single pass, so a "%2" inside a
  // version string stays as it is. Each "\n" starts a paragraph in appendLegalBody.
  const QString about =
      QStringLiteral(
          "Application version: %1\nEULA version: %2\nCanon EOS Digital SDK (EDSDK) version included: %3\n\nThis "
          "edition of Orvanta Tether works with compatible Canon cameras only. It contains no other camera maker's "
          "software.\n\nOrvanta Tether is developed and supported by Orvanta. It is not sponsored, endorsed, "
          "certified, or supported by Canon. Support is provided by Orvanta, not Canon: ")
          .arg(info.appVersion, r.currentEulaVersion(), r.canonSDKVersionForDisplay(info.sdkVersionFromBuild)) +
      info.supportEmail +
      QStringLiteral(". \"Canon\" and \"EOS\" are trademarks of Canon Inc., used only to describe compatibility.");
  appendLegalBody(about, c);
  const std::pair<const char*, const char*> docs[] = {
      {"End User License Agreement", "EULA.md"},
      {"Privacy Policy", "PRIVACY.md"},
      {"Terms of Service", "TERMS.md"},
      {"Third-Party Notices", "THIRD_PARTY_NOTICES.md"},
      {"Canon EOS Digital SDK (EDSDK) Notice", "CANON_EDSDK_NOTICE.md"},
  };
  // A document that cannot be loaded keeps its heading and shows the placeholder beneath it.
  for (const auto& [heading, file] : docs) {
    appendLegalHeading(QString::fromUtf8(heading), c);
    appendLegalBody(r.legalDocText(QString::fromUtf8(file)), c);
  }
  // The pattern below adds its own slash, so an address ending in "//" loses both first.
  QString site = info.websiteAddress;
  while (site.endsWith(QLatin1Char('/'))) site.chop(1);
  appendLegalBody(QStringLiteral("\nCurrent online versions: %1/software-eula · /privacy · /terms · "
                                 "/third-party-notices · /camera-sdk-notices · /support")
                      .arg(site),
                  c);
  centreOnScreen(this);
}

OrvantaLegal::~OrvantaLegal() { delete window_.data(); }

void OrvantaLegal::showLegalAndLicenses() {
  // Closing the window only hides it, as WA_DeleteOnClose is not set, so a later call shows the
  // same text again. resources_ and info_ are read just for the first build.
  if (!window_) window_ = new OrvantaLegalWindow(resources_, info_);
  window_->show();
  window_->raise();
  window_->activateWindow();
}
