// A person's note: the note field under the list (it follows the selection
// and saves as it is typed), and the pencil in the name cell with the
// note's tooltip.
#include <QScrollBar>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/name_cells.h"
#include "app/mainwindow/names_table_model.h"
#include "app/mainwindow/window_widgets.h"
#include "base/qt/qt_text.h"
#include "kit/cells.h"
#include "kit/symbols.h"
#include "kit/table_view.h"
#include "kit/text_field.h"
#include "kit/theme.h"

using namespace orvanta::window_widgets;

// Keeps the note, the second string of a person's row, in step between the field, the pencil and
// the tooltip. A selection change fills the field and stores its person in _notePerson; typing
// then writes to that person, not to whichever row is selected, saves the grid and rebuilds the
// tooltip areas. This method finds the pencil by measuring the runs before it with the function
// that draws them, so both must build the same text. It returns an empty rectangle without a
// table, name column, person or note.
QRectF OrvantaMainWindow::noteIconRectForDisplayRow(long displayRow) const {
  if (!_table || !_tableModel) return {};
  const int col = int(_tableModel->columnIdentifiers().indexOf(QStringLiteral("col0")));
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  const long m = _display.modelRowForDisplayRow(displayRow);
  if (col < 0 || m < 0 || m >= long(rows.size()) || rows[size_t(m)].size() < 2 || rows[size_t(m)][1].empty()) return {};
  const OrvantaNameCell cell = nameCellForDisplayRow(displayRow);
  // Measured as drawn: the runs before the pencil.
  OrvantaNameCell before = cell;
  before.runs.clear();
  for (const auto& r : cell.runs) {
    if (r.piece == OrvantaCellPiece::NoteIcon) break;
    before.runs.push_back(r);
  }
  const double width = std::ceil(orvantaNameCellText(before, 1).width(orvantaNameCellFont(cell)));
  const QRect frame = _table->visualRect(_tableModel->index(int(displayRow), col));
  // A name that leaves less than 2 beside it gets no area: in a cell 120 wide, a text of 118 still
  // passes and 119 does not.
  if (width + 2 > frame.width()) return {};
  const double left = frame.left() + OrvantaNamesCellDelegate::textMargin(_table) + width;
  return QRectF(left, frame.top(), 22, frame.height());
}

void OrvantaMainWindow::rebuildNoteTooltips() {
  if (!_table) return;
  const auto& rows = rowsOf(_host);
  std::vector<std::string> notes;
  for (long d = 0; d < _display.numberOfRows(); ++d) {
    const long m = _display.modelRowForDisplayRow(d);
    // Rows without a person add an empty note, so positions in the list stay equal to display
    // rows.
    notes.push_back(m >= 0 && m < long(rows.size()) && rows[size_t(m)].size() >= 2 ? rows[size_t(m)][1] : std::string());
  }
  const uint64_t signature = orvantaNoteTooltipSignature(notes);
  // Measuring every name is costly, so equal notes keep the areas they have. An empty list is
  // never trusted, so a pass that found no place for any pencil is tried again.
  if (signature == _noteTooltipSignature && !_noteTooltipAreas.empty()) return;
  _noteTooltipSignature = signature;
  _noteTooltipAreas.clear();
  // Row rectangles count from the viewport. The scroll values are added here and again to the
  // point in noteTooltipAt(), so both sides are compared in the same coordinates.
  const QPointF offset(_table->horizontalScrollBar()->value(), _table->verticalScrollBar()->value());
  for (long d = 0; d < long(notes.size()); ++d) {
    if (notes[size_t(d)].empty()) continue;
    const QRectF r = noteIconRectForDisplayRow(d);
    if (!r.isEmpty()) _noteTooltipAreas.push_back({r.translated(offset), _display.modelRowForDisplayRow(d)});
  }
}

QString OrvantaMainWindow::noteTooltipAt(const QPointF& viewportPoint) const {
  if (!_table) return {};
  const QPointF p = viewportPoint + QPointF(_table->horizontalScrollBar()->value(), _table->verticalScrollBar()->value());
  const auto& rows = rowsOf(const_cast<OrvantaMainWindowHost&>(_host));
  // The text is read from the rows now rather than kept with the area, so it is the current note.
  // The checks cover rows that have gone or lost their note since the areas were built.
  for (const auto& a : _noteTooltipAreas)
    if (a.rect.contains(p) && a.modelRow >= 0 && a.modelRow < long(rows.size()) && rows[size_t(a.modelRow)].size() >= 2 &&
        !rows[size_t(a.modelRow)][1].empty())
      return std_to_ns(rows[size_t(a.modelRow)][1]);
  return {};
}

void OrvantaMainWindow::syncNoteFieldToSelection() {
  if (!_noteField) return;
  const auto s = orvantaNoteFieldState(rowsOf(_host), _host.selectedRow(), selectedRowCount());
  _noteField->setEnabled(s.enabled);
  _noteField->setText(std_to_ns(s.text));
  setNotePlaceholder(std_to_ns(s.placeholder));
  // Nobody is remembered while the field is disabled, and noteTextChanged() then stores nothing.
  _notePerson = s.enabled ? std::optional(orvantaRowRef(rowsOf(_host), _host.selectedRow())) : std::nullopt;
  if (s.refreshIndicator) refreshNoteIndicator();
}

void OrvantaMainWindow::followSelectionInNoteField() {
  if (!_noteField) return;
  const auto& rows = rowsOf(_host);
  const long sel = _host.selectedRow();
  std::optional<OrvantaRowRef> shown;
  if (selectedRowCount() < 2 && sel >= 0 && sel < long(rows.size())) shown = orvantaRowRef(rows, sel);
  // The field is left alone when its person still resolves to the selected row under the same
  // name, so text being typed is not replaced. A renamed person refills it. With no one or several
  // selected, it counts as settled only if it has no person and is disabled.
  const bool same = shown && _notePerson
                        ? orvantaResolveRowRef(rows, *_notePerson) == sel && _notePerson->name == shown->name
                        : !shown && !_notePerson && !_noteField->isEnabled();
  if (!same) syncNoteFieldToSelection();
}

void OrvantaMainWindow::setNotePlaceholder(const QString& text) {
  if (!_noteField) return;
  OrvantaStyledText placeholder;
  const OrvantaColor help = orvanta_theme_help();
  if (auto pencil = notePencilImageTinted(help)) {
    OrvantaStyledRun image;
    image.image = pencil->render(OrvantaTheme::isDarkMode(), _noteField->devicePixelRatioF());
    image.imageOffset = QPointF(0, -2);
    placeholder.append(image);
    placeholder.append(QStringLiteral("  "));
  }
  placeholder.append(text, orvanta_system_font(13), help);
  // The bare words go along as well, without the pencil and its two spaces.
  _noteField->setStyledPlaceholder(placeholder, text);
}

void OrvantaMainWindow::refreshNoteIndicator() {
  // The selected person may have no display row; the repaint is then skipped, but the tooltips are
  // still rebuilt.
  const long d = _display.displayRowForModelRow(_host.selectedRow());
  if (d >= 0 && _table) _table->viewport()->update();
  rebuildNoteTooltips();
}

void OrvantaMainWindow::noteTextChanged() {
  if (!_noteField || !_notePerson) return;
  auto& rows = rowsOf(_host);
  // Rows can move between two keystrokes, so the person is looked up again each time instead of
  // relying on the stored index.
  const int64_t m = orvantaResolveRowRef(rows, *_notePerson);
  if (m < 0) {
    // Whoever it was typed for is gone: the field shows the highlighted person.
    syncNoteFieldToSelection();
    return;
  }
  _notePerson->index = m;
  // On false it ends here, with no save and no repaint.
  if (!orvantaSetNoteFromField(rows, m, ns_to_std(_noteField->text()))) return;
  _host.saveGridToDisk();
  refreshNoteIndicator();
  // The person typed for need not be the selected one, and refreshNoteIndicator() repaints only if
  // the selected one has a display row.
  if (_table) _table->viewport()->update();
}
