/*
 * Offers a table of labels over a text field, whose text is the answer. Typing filters the rows,
 * and selecting a row writes its name into the field. _shown ties the two together: it holds, for
 * each table row, the index into _names and _labels, so whatever changes it must call reload()
 * before rows are looked up again.
 */
#include "kit/name_picker.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>

#include "kit/geometry.h"
#include "kit/sheets.h"

OrvantaSplitNamePicker::OrvantaSplitNamePicker(const QStringList& names, const QStringList& labels, int width,
                                               QWidget* parent)
    : QWidget(parent), _names(names), _labels(labels) {
  resize(width, 200);
  _shown = indexesIn(_names, QString());
  _field = new QLineEdit(this);
  _field->setPlaceholderText(QStringLiteral("Type to search the list — or type a new name"));
  orvanta_set_frame(_field, QRectF(0, 176, width, 24));
  // textEdited fires for the user's typing but not for setText(), so a name written by a selection
  // leaves the list unfiltered.
  connect(_field, &QLineEdit::textEdited, this, [this] { fieldTextDidChange(); });
  _table = new QTableWidget(this);
  _table->setColumnCount(1);
  _table->setColumnWidth(0, width - 4);
  _table->horizontalHeader()->hide();
  _table->horizontalHeader()->setStretchLastSection(true);
  _table->verticalHeader()->hide();
  _table->verticalHeader()->setDefaultSectionSize(20);
  _table->setSelectionMode(QAbstractItemView::SingleSelection);
  _table->setSelectionBehavior(QAbstractItemView::SelectRows);
  _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _table->setShowGrid(false);
  _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  orvanta_set_frame(_table, QRectF(0, 0, width, 168));
  connect(_table, &QTableWidget::itemSelectionChanged, this, [this] { selectionDidChange(); });
  // A double-click below the rows has no cell and does nothing.
  connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { rowDoubleClicked(row); });
  reload();
}

// For Anna, Bert, Hanna the query " ANN " gives 0 and 2; a query of spaces alone gives all three.
std::vector<int> OrvantaSplitNamePicker::indexesIn(const QStringList& names, const QString& query) {
  const QString q = query.trimmed().toLower();
  std::vector<int> out;
  for (int i = 0; i < names.size(); ++i)
    if (q.isEmpty() || names[i].toLower().contains(q)) out.push_back(i);
  return out;
}

QString OrvantaSplitNamePicker::chosenName() const { return _field->text().trimmed(); }

QString OrvantaSplitNamePicker::labelForRow(int row) const {
  if (row < 0 || row >= int(_shown.size())) return QString();
  return _labels.value(_shown[size_t(row)]);
}

void OrvantaSplitNamePicker::reload() {
  // Blocked because removing rows or clearing the selection would signal a selection change, and
  // selectionDidChange() could then overwrite what the user is typing.
  const QSignalBlocker block(_table);
  _table->setRowCount(int(_shown.size()));
  // The table owns its items and deletes the one an new item replaces.
  for (int r = 0; r < int(_shown.size()); ++r) _table->setItem(r, 0, new QTableWidgetItem(labelForRow(r)));
  _table->selectionModel()->clear();
}

void OrvantaSplitNamePicker::selectionDidChange() {
  const QList<QTableWidgetItem*> selected = _table->selectedItems();
  // With nothing selected the field keeps its text, so a new name survives.
  if (selected.isEmpty()) return;
  const int row = selected.first()->row();
  if (row >= 0 && row < int(_shown.size())) _field->setText(_names.value(_shown[size_t(row)]));
}

void OrvantaSplitNamePicker::fieldTextDidChange() {
  _shown = indexesIn(_names, _field->text());
  reload();
}

void OrvantaSplitNamePicker::rowDoubleClicked(int row) {
  if (row < 0 || row >= int(_shown.size())) return;
  // The first click of the pair has already selected the row and put its name in the field.
  OrvantaSheets::stopModal(kOrvantaSheetFirstButton);
}
