/*
 * Builds a file dialog from a question, runs it modally and returns one path. A shared helper sets
 * title, start folder and button text, each kind adds its file mode, and the message is placed
 * last into the finished layout. orvantaChoose owns the dialog it is given and deletes it, so a
 * dialog can be run through it only once.
 */
#include "kit/folder_chooser.h"

#include <QGridLayout>
#include <QLabel>
#include <memory>
#include <vector>

namespace {

// The sentence as the dialog's first row, over the whole width: the rows Qt
// laid out move one down.
void putMessageOnTop(QFileDialog* d, const QString& message) {
  auto* grid = qobject_cast<QGridLayout*>(d->layout());
  // Without a grid layout the message is left out and the dialog still works.
  if (message.isEmpty() || !grid) return;
  struct Placed {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
  };
  std::vector<Placed> placed;
  // Taken from the end, because takeAt shifts the indexes of the items after it. The list is then
  // walked backwards so the items return in their old order, an item from row 0 now in row 1.
  for (int i = grid->count() - 1; i >= 0; --i) {
    Placed p{nullptr, 0, 0, 0, 0};
    grid->getItemPosition(i, &p.row, &p.column, &p.rowSpan, &p.columnSpan);
    p.item = grid->takeAt(i);
    placed.push_back(p);
  }
  const int columns = std::max(1, grid->columnCount());
  for (auto it = placed.rbegin(); it != placed.rend(); ++it)
    grid->addItem(it->item, it->row + 1, it->column, it->rowSpan, it->columnSpan);
  auto* label = new QLabel(message, d);
  label->setObjectName(QStringLiteral("orvantaChooserMessage"));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  grid->addWidget(label, 0, 0, 1, columns);
}

QFileDialog* makeDialog(const OrvantaFolderQuestion& q, QWidget* parent) {
  auto* d = new QFileDialog(parent, q.title);
  // The message needs the grid layout of Qt's widget dialog, so this must be set before
  // putMessageOnTop runs.
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  if (!q.startDir.isEmpty()) d->setDirectory(q.startDir);
  if (!q.prompt.isEmpty()) d->setLabelText(QFileDialog::Accept, q.prompt);
  return d;
}

}  // namespace

QFileDialog* orvantaFolderDialog(const OrvantaFolderQuestion& q, QWidget* parent) {
  QFileDialog* d = makeDialog(q, parent);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly, true);
  // ReadOnly turns off renaming and deleting in the dialog along with the creation of folders.
  d->setOption(QFileDialog::ReadOnly, !q.canCreate);
  putMessageOnTop(d, q.message);
  return d;
}

QFileDialog* orvantaFileDialog(const OrvantaFolderQuestion& q, const QString& filter, QWidget* parent) {
  QFileDialog* d = makeDialog(q, parent);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setNameFilter(filter);
  putMessageOnTop(d, q.message);
  return d;
}

QString orvantaChoose(QFileDialog* dialog) {
  std::unique_ptr<QFileDialog> d(dialog);
  if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return {};
  return d->selectedFiles().first();
}

QString orvantaChooseFolder(const OrvantaFolderQuestion& q, QWidget* parent) {
  return orvantaChoose(orvantaFolderDialog(q, parent));
}

QString orvantaChooseFile(const OrvantaFolderQuestion& q, const QString& filter, QWidget* parent) {
  return orvantaChoose(orvantaFileDialog(q, filter, parent));
}
