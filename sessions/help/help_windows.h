#pragma once
// The how-to guide and the manual, each read-only in a window of its own.

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

#include "sessions/help/help_text.h"

class QTextBrowser;
class QTextDocument;

// One document's window. Closing hides it; it lives until the application
// quits, so it shows again at the size and place it had.
class OrvantaHelpWindow : public QWidget {
  Q_OBJECT
 public:
  struct Layout {
    QString title;
    QSize contentSize;
    QSize minimumSize;
    int insetX = 0, insetY = 0;  // the text's inset from the window's edges
  };
  // Takes the document. recolor runs whenever the application's palette
  // changes (a new look), so the text follows it.
  OrvantaHelpWindow(const Layout& layout, std::unique_ptr<QTextDocument> document,
                    std::function<void(QTextDocument*)> recolor);
  QTextBrowser* textView() const { return text_; }
  QTextDocument* document() const { return document_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QTextBrowser* text_;
  QTextDocument* document_;
  std::function<void(QTextDocument*)> recolor_;
};

// Help ▸ "Orvanta Tether Help" and Help ▸ "Orvanta Tether Manual". Each
// window is made at its first opening, with its text built then, once per run.
class OrvantaHelp {
 public:
  // facts is read when the manual's window is made.
  OrvantaHelp(OrvantaHelpStyle style, std::function<OrvantaHelpFacts()> facts);
  ~OrvantaHelp();
  OrvantaHelp(const OrvantaHelp&) = delete;
  OrvantaHelp& operator=(const OrvantaHelp&) = delete;

  void showHowToGuide();
  void showFullManual();
  // Gives the built documents the colours of the current look.
  void applyAppearance();

  const OrvantaHelpText& text() const { return text_; }

  static OrvantaHelpWindow::Layout guideLayout();
  static OrvantaHelpWindow::Layout manualLayout();

  QPointer<OrvantaHelpWindow> _howToWindow;
  QPointer<OrvantaHelpWindow> _manualWindow;

 private:
  OrvantaHelpWindow* makeWindow(const OrvantaHelpWindow::Layout& layout, std::unique_ptr<QTextDocument> doc);
  static void bringToFront(QWidget* w);

  OrvantaHelpText text_;
  std::function<OrvantaHelpFacts()> facts_;
};
