// The end of an import with its summary sheet, and the hold of the menus and
// buttons while an import or a split is open.
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "base/qt/qt_text.h"
#include "photoops/ops/photo_ops.h"
#include "platform/menu/menu.h"

namespace {

// Any other name, an empty one included, gives the primary text color; setSummaryText relies on
// this for lines that are not headings.
OrvantaColor reportColor(const std::string& name) {
  if (name == "green") return OrvantaTheme::greenColor();
  if (name == "brand") return OrvantaTheme::brandColor();
  if (name == "red") return OrvantaTheme::redColor();
  if (name == "gray") return OrvantaTheme::grayColor();
  return OrvantaTheme::primaryTextColor();
}

}  // namespace

// Ends the session from the Finish button or after the last folder. The source and file lists are
// emptied, but the totals and the log stay, because the summary sheet reads them; the next import
// resets them.
void OrvantaPhotoOps::finishImportSession() {
  // Cleared before the layout calls below, so that they already see the import as over.
  _importActive = false;
  _importBusy = false;
  setImportHold(false);
  _importSourceFolders.clear();
  _importCurrentFiles.clear();
  if (QStringList* list = _hooks.previewImagePaths()) list->clear();
  // -1 stands for no photo, as the list is now empty.
  if (long* i = _hooks.previewIndex()) *i = -1;
  _hooks.clearPreview();
  layoutImportControlsInPanes();
  _hooks.layoutUI();
  // Releasing the hold writes no status of its own, so the import prompt would stay without this.
  status(QStringLiteral("Ready"), "neutral");
  _hooks.fieldLog(QStringLiteral("[Orvanta][IMPORT] finished: %1 photo%2 into %3 folder%4")
                      .arg(_importedTotal)
                      .arg(orvanta::photoops::plural(_importedTotal))
                      .arg(_importFoldersTouched)
                      .arg(orvanta::photoops::plural(_importFoldersTouched)));
  // An import closed before any action or skip has nothing to report and shows no sheet.
  if (!_importLog.empty()) showImportSummarySheet();
}

// Builds the sheet from the session's log and totals. It does nothing without a main window or
// while a summary is already open.
void OrvantaPhotoOps::showImportSummarySheet() {
  QWidget* window = _hooks.mainWindow();
  if (!window || _importSummarySheet) return;
  auto* sheet = new QDialog(window);
  // The dialog deletes itself and its child widgets on closing, so nothing else may delete it.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(QStringLiteral("Import complete"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setFixedSize(560, 420);
  OrvantaLayer::of(sheet)->background = OrvantaTheme::appBackgroundColor();
  _importSummarySheet = sheet;

  const auto totals = orvanta::photoops::importSummaryTotals(_importLog);
  auto* title = makeLabel(QStringLiteral("Import complete"), sheet);
  title->setFont(orvanta_bold_system_font(18));
  title->setTextColor(OrvantaTheme::primaryTextColor());
  // Frames here count y from the bottom edge: the title at 368, 26 high, ends 26 points below the
  // top of the 420-point sheet.
  orvanta_set_frame(title, {24, 368, 512, 26});
  auto* subtitle =
      makeLabel(std_to_ns(orvanta::photoops::importSummarySubtitle(_importedTotal, _importFoldersTouched)), sheet);
  subtitle->setFont(orvanta_system_font(12));
  subtitle->setTextColor(orvanta_theme_help());
  orvanta_set_frame(subtitle, {24, 346, 512, 18});

  auto* report = new QTextEdit(sheet);
  report->setReadOnly(true);
  report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  report->setFrameShape(QFrame::NoFrame);
  report->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  report->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  report->setLineWrapMode(QTextEdit::WidgetWidth);
  // The viewport fill and the palette's base color would both cover the rounded card drawn by the
  // layer, so both are turned off.
  report->viewport()->setAutoFillBackground(false);
  OrvantaLayer* layer = OrvantaLayer::of(report);
  layer->background = OrvantaTheme::cardBackgroundColor();
  layer->cornerRadius = 10;
  layer->masksToBounds = true;
  QPalette pal = report->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  report->setPalette(pal);
  orvanta_set_frame(report, {24, 68, 512, 268});
  _summaryText = report;
  setSummaryText(report);

  auto* totalsLabel = makeLabel(std_to_ns(orvanta::photoops::importSummaryTotalsLine(totals)), sheet);
  totalsLabel->setFont(orvanta_system_font(11));
  totalsLabel->setTextColor(orvanta_theme_help());
  orvanta_set_frame(totalsLabel, {24, 30, 400, 16});

  std::weak_ptr<int> alive = _alive;
  // The button belongs to the sheet and may outlive this object, so the token is checked before
  // the call.
  OrvantaButton* done = makeButton(QStringLiteral("Done"), [this, alive](OrvantaButton*) {
    if (!alive.expired()) closeImportSummary();
  }, sheet);
  styleButton(done, QStringLiteral("Done"), OrvantaTheme::brandColor(), true, 12);
  done->setShortcut(QKeySequence(Qt::Key_Return));
  orvanta_set_frame(done, {440, 22, 96, 30});
  // open returns at once; the sheet blocks only its parent window, and finishImportSession does
  // not wait for Done.
  sheet->open();
}

// Rebuilds the whole report from the log, so it can be called again on the same view. A null
// pointer or another kind of widget is ignored.
void OrvantaPhotoOps::setSummaryText(QWidget* view) {
  auto* report = qobject_cast<QTextEdit*>(view);
  if (!report) return;
  report->clear();
  // With the document's own margin at zero, the root frame's margins alone set the inset.
  report->document()->setDocumentMargin(0);
  QTextFrameFormat inset = report->document()->rootFrame()->frameFormat();
  inset.setLeftMargin(14);
  inset.setRightMargin(14);
  inset.setTopMargin(12);
  inset.setBottomMargin(12);
  report->document()->rootFrame()->setFrameFormat(inset);
  QTextCursor cursor(report->document());
  QTextBlockFormat block;
  block.setBottomMargin(3);
  // The first paragraph already exists and insertBlock formats only new ones, so it gets the
  // spacing here.
  cursor.setBlockFormat(block);
  for (const auto& piece :
       orvanta::photoops::importSummaryReport(_importLog, _importSkippedNonPhotos, _importSkippedRawForUpload)) {
    QTextCharFormat f;
    f.setFont(piece.heading ? orvanta_semibold_system_font(12) : orvanta_system_font(12));
    f.setForeground(reportColor(piece.heading ? piece.color : std::string()).color());
    QString text = std_to_ns(piece.text);
    // Each newline ends a paragraph that keeps the spacing.
    const QStringList parts = text.split(u'\n');
    for (qsizetype i = 0; i < parts.size(); ++i) {
      if (!parts[i].isEmpty()) cursor.insertText(parts[i], f);
      // No block follows the last part. "a\n" splits into "a" and an empty part, which gives one
      // new paragraph, and the next piece starts in it.
      if (i + 1 < parts.size()) cursor.insertBlock(block);
    }
  }
  report->moveCursor(QTextCursor::Start);
}

// Gives an empty string when there is no report view.
QString OrvantaPhotoOps::summaryReportText() const {
  auto* report = qobject_cast<QTextEdit*>(_summaryText.data());
  return report ? report->toPlainText() : QString();
}

void OrvantaPhotoOps::closeImportSummary() {
  if (!_importSummarySheet) return;
  QDialog* sheet = _importSummarySheet;
  // Cleared before closing, so a second call during the close returns at the top and the pointer
  // is not left on a deleted dialog.
  _importSummarySheet = nullptr;
  sheet->close();
}

// Switches the other commands off while an import or a split is open, and back on afterwards. For
// the right prompt, _splitActive must already be set when a split calls this.
void OrvantaPhotoOps::setImportHold(bool hold) {
  _importHeld = hold;
  if (QMenuBar* bar = _hooks.mainMenuBar()) {
    for (const char* title : {"List", "Camera", "Backup"}) {
      QAction* top = orvanta::menu::topLevelItem(bar, QString::fromLatin1(title));
      QMenu* menu = top ? top->menu() : nullptr;
      if (!menu) continue;
      for (QAction* item : menu->actions()) {
        // The import command is left as it is; choosing it during an import or a split leads to
        // the alert in importFolders.
        if (orvanta::menu::itemTitle(item).startsWith(QLatin1String("Import Folders"))) continue;
        // Release enables each item outright instead of restoring an earlier state, and only then
        // hands the menu back to automatic enabling.
        item->setEnabled(!hold);
      }
      orvanta::menu::setAutoenablesItems(menu, !hold);
    }
  }
  _hooks.holdWindowButtons(hold);
  if (hold)
    status(_splitActive ? QStringLiteral("Splitting a folder — mark the first and last photo to move, then Move Marked "
                                         "Photos.")
                        : QStringLiteral("Import in progress — pick a name, then choose an action."),
           "neutral");
}
