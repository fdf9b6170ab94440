/*
 * Shows the guide and the manual in separate top-level windows and keeps their colours in step
 * with the theme. OrvantaHelp builds a document and its window on first request and afterwards
 * only brings that window forward. The window owns its document, but recolouring goes through a
 * callback into OrvantaHelp's text builder, so the windows must not outlive that object.
 */
#include "sessions/help/help_windows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QVBoxLayout>

#include <utility>

OrvantaHelpWindow::OrvantaHelpWindow(const Layout& layout, std::unique_ptr<QTextDocument> document,
                                     std::function<void(QTextDocument*)> recolor)
    : QWidget(nullptr, Qt::Window), document_(document.release()), recolor_(std::move(recolor)) {
  setWindowTitle(layout.title);
  resize(layout.contentSize);
  setMinimumSize(layout.minimumSize);

  text_ = new QTextBrowser(this);
  text_->setReadOnly(true);
  // A click on a link must not make the browser load something else in place of the document.
  text_->setOpenLinks(false);
  // Selectable for copying, without a caret in a text nobody edits.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(text_);

  // The constructor released the document from its unique_ptr, so from here the window, as parent,
  // deletes it. setDocument does not take ownership.
  document_->setParent(this);
  // With the document's own margin at 0, the root frame's margins are the whole inset: 28 at the
  // sides and 24 above and below for the guide.
  document_->setDocumentMargin(0);
  QTextFrameFormat ff = document_->rootFrame()->frameFormat();
  ff.setLeftMargin(layout.insetX);
  ff.setRightMargin(layout.insetX);
  ff.setTopMargin(layout.insetY);
  ff.setBottomMargin(layout.insetY);
  // frameFormat returned a copy, so the margins take effect only when it is set back.
  document_->rootFrame()->setFrameFormat(ff);
  text_->setDocument(document_);

  // Centred in the area that panels leave free. With no screen the size set above stands and the
  // window system chooses the place.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(0, 0), layout.contentSize);
    r.moveCenter(screen->availableGeometry().center());
    setGeometry(r);
  }
}

void OrvantaHelpWindow::changeEvent(QEvent* event) {
  // The application's look sets a new application palette; the text's
  // colours are the theme's and follow it.
  if (event->type() == QEvent::PaletteChange && recolor_) recolor_(document_);
  QWidget::changeEvent(event);
}

OrvantaHelp::OrvantaHelp(OrvantaHelpStyle style, std::function<OrvantaHelpFacts()> facts)
    : text_(std::move(style)), facts_(std::move(facts)) {}

// The windows have no parent, so they are deleted here, while text_, which their callbacks use,
// still exists. A pointer that is null deletes nothing.
OrvantaHelp::~OrvantaHelp() {
  delete _howToWindow.data();
  delete _manualWindow.data();
}

OrvantaHelpWindow::Layout OrvantaHelp::guideLayout() {
  return {QStringLiteral("Orvanta Tether Help"), QSize(620, 640), QSize(460, 420), 28, 24};
}

OrvantaHelpWindow::Layout OrvantaHelp::manualLayout() {
  return {QStringLiteral("Orvanta Tether Manual"), QSize(680, 720), QSize(480, 440), 30, 26};
}

OrvantaHelpWindow* OrvantaHelp::makeWindow(const OrvantaHelpWindow::Layout& layout,
                                           std::unique_ptr<QTextDocument> doc) {
  return new OrvantaHelpWindow(layout, std::move(doc), [this](QTextDocument* d) { text_.applyColors(d); });
}

void OrvantaHelp::bringToFront(QWidget* w) {
  w->show();
  w->raise();
  w->activateWindow();
}

void OrvantaHelp::showHowToGuide() {
  // Closing only hides the window, so the pointer stays set and the same document returns.
  // QPointer turns null if the window is destroyed, and the next call then builds a new one.
  if (!_howToWindow) _howToWindow = makeWindow(guideLayout(), text_.howToGuideText());
  bringToFront(_howToWindow);
}

void OrvantaHelp::showFullManual() {
  // The facts are read once, at this moment; later changes do not reach a manual already built.
  // Without a callback, the manual gets empty facts.
  if (!_manualWindow) _manualWindow = makeWindow(manualLayout(), text_.manualText(facts_ ? facts_() : OrvantaHelpFacts{}));
  bringToFront(_manualWindow);
}

void OrvantaHelp::applyAppearance() {
  // A window not opened yet is null and skipped; its text takes the current colours when it is
  // built.
  for (OrvantaHelpWindow* w : {_howToWindow.data(), _manualWindow.data()})
    if (w) text_.applyColors(w->document());
}
