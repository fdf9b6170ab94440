#pragma once
// Picks a person from the list by typing part of a name, or takes a new name
// typed into its field. Shown as an accessory of a sheet whose first button
// accepts; a double-click on a row accepts too.
#include <QStringList>
#include <QWidget>
#include <vector>

class QLineEdit;
class QTableWidget;

class OrvantaSplitNamePicker : public QWidget {
  Q_OBJECT
 public:
  // labels run parallel to names: what the table shows for each name.
  OrvantaSplitNamePicker(const QStringList& names, const QStringList& labels, int width, QWidget* parent = nullptr);

  // The indexes of the names containing the query (trimmed, any case), in
  // list order; every index for an empty query.
  static std::vector<int> indexesIn(const QStringList& names, const QString& query);

  // The field's text, trimmed; may be empty.
  QString chosenName() const;

  QLineEdit* field() const { return _field; }
  QTableWidget* table() const { return _table; }
  const std::vector<int>& shown() const { return _shown; }
  int numberOfRows() const { return int(_shown.size()); }
  // The label of a shown row; empty outside the shown rows.
  QString labelForRow(int row) const;

  // The table's events, also for tests.
  void selectionDidChange();
  void fieldTextDidChange();
  void rowDoubleClicked(int row);

 private:
  void reload();
  QLineEdit* _field;
  QTableWidget* _table;
  QStringList _names;
  QStringList _labels;
  std::vector<int> _shown;
};
