#pragma once
// The application's own question and notice dialog. A run returns 1000 plus
// the index of the clicked button, or the code another part stops the
// innermost running sheet with (-1000, e.g. when the camera reconnects).

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QStringList>
#include <functional>

class OrvantaButton;
class OrvantaLabel;
class QWidget;

inline constexpr long kOrvantaSheetFirstButton = 1000;
inline constexpr long kOrvantaModalStopCode = -1000;

class OrvantaSheetWindow : public QDialog {
  Q_OBJECT
 public:
  OrvantaSheetWindow(const QStringList& titles, int destructiveIndex);
  const QList<OrvantaButton*>& buttons() const { return buttons_; }
  OrvantaLabel* titleLabel() const { return title_; }
  OrvantaLabel* messageLabel() const { return message_; }
  QWidget* accessoryView() const { return accessory_; }
  int returnIndex() const { return returnIndex_; }
  int escapeIndex() const { return escapeIndex_; }
  bool buttonsStacked() const { return stacked_; }
  QWidget* host() const { return host_; }
  // True once a button or a stop has ended the run.
  bool isStopping() const { return stopping_; }
  // Ends the run with a code (1000 + index for a button).
  void stopWithCode(long code);

 protected:
  void keyPressEvent(QKeyEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  friend class OrvantaSheets;
  QList<OrvantaButton*> buttons_;
  OrvantaLabel* title_ = nullptr;
  OrvantaLabel* message_ = nullptr;
  QWidget* accessory_ = nullptr;
  int returnIndex_ = -1;
  int escapeIndex_ = -1;
  bool stacked_ = false;
  bool stopping_ = false;
  QPointer<QWidget> host_;
};

class OrvantaSheets {
 public:
  // The application's main window, asked when the key window cannot host.
  static void setMainWindowProvider(std::function<QWidget*()> provider);

  static long runSheetWithTitle(const QString& title, const QString& message, const QStringList& buttons,
                                long destructiveIndex = -1, QWidget* accessoryView = nullptr);
  static void showSheetWithTitle(const QString& title, const QString& message);
  // An application-modal alert, centred, never attached: Return takes the
  // first button and Escape the button at `escapeIndex` (none for -1), or the
  // only one of a notice (one button, no accessory).
  static long runAlert(const QString& message, const QString& informative, const QStringList& buttons,
                       int escapeIndex, QWidget* accessoryView = nullptr);
  // Any thread; returns at once. A null or empty title shows "Orvanta Tether".
  static void showAlert(const QString& title, const QString& message);

  static OrvantaSheetWindow* buildSheetWithTitle(const QString& title, const QString& message,
                                                 const QStringList& titles, long destructiveIndex,
                                                 QWidget* accessoryView);
  static double sheetHeightForText(const QString& text, const QFont& font, double width);
  static OrvantaLabel* makeWrappingLabel(const QString& text, QWidget* parent);
  static void sheetButtonClicked(OrvantaButton* button);
  static int orvantaEscapeIndexForTitles(const QStringList& titles, long destructiveIndex);

  // Stops the innermost running sheet with the code; false when none runs.
  static bool stopModal(long code = kOrvantaModalStopCode);
  static int runningCount();
  static OrvantaSheetWindow* innermost();
  // The host a new sheet would attach to now, or null for a free window.
  static QWidget* chooseHost();

 private:
  static long runBuilt(OrvantaSheetWindow* w, QWidget* host);
};
