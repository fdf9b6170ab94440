#pragma once
// The names table's data source: display rows to cell texts, header titles,
// which cells may be selected and edited, and edits of the name cell.
#include <QAbstractTableModel>

class OrvantaMainWindow;

class OrvantaNamesTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit OrvantaNamesTableModel(OrvantaMainWindow& window);

  void setColumnIdentifiers(const QStringList& ids);
  const QStringList& columnIdentifiers() const { return _ids; }
  void setHeaderTitles(const QStringList& titles);
  void reload();
  // The cells of the columns named change; rows and selection stay.
  void refreshColumns(const QStringList& ids);
  // The cells of one display row change; rows and selection stay.
  void refreshRow(int displayRow);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  // Row drags (row_drag.cpp).
  Qt::DropActions supportedDragActions() const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  OrvantaMainWindow& _window;
  QStringList _ids;
  QStringList _titles;
};
