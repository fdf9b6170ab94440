// The list's actions: the row menu and what it does, Import CSV…, list files
// dropped on the list, the export, the clipboard and the "+" button.
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "kit/button.h"
#include "kit/table_view.h"
#include "kit/text_field.h"
#include "app/mainwindow/main_window.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/export.h"
#include "list/core/grid_row.h"

// Keeps the order of the drop and any duplicates. Only the last extension counts, in any case:
// "Names.CSV" passes and "names.csv.zip" does not. The contents are not looked at here, so an
// accepted file can still fail to read later.
QStringList orvantaDroppedListFilePaths(const QMimeData* data) {
  QStringList out;
  if (!data) return out;
  for (const QUrl& u : data->urls()) {
    if (!u.isLocalFile()) continue;
    const QString suffix = QFileInfo(u.toLocalFile()).suffix().toLower();
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt")) out << u.toLocalFile();
  }
  return out;
}

namespace {

// Zero takes the plural too: "0 names", "1 name".
QString plural(long n) { return n == 1 ? QString() : QStringLiteral("s"); }

// A row can have no cells at all, so the first one must not be read unchecked.
std::string nameOf(const OrvantaDisplayRow& row) { return row.empty() ? std::string() : row[0]; }

// The menu's person now, -1 when gone. A blank name has no identity to
// follow: only its place, while that row is still blank.
long resolveMenuRow(const std::vector<OrvantaDisplayRow>& rows, const OrvantaRowRef& ref) {
  // A named row is found again through its reference, so it can be followed after the list has
  // changed.
  if (!ref.name.empty()) return long(orvantaResolveRowRef(rows, ref));
  // The index may be stale, so it is checked against the present size, and the row there must
  // still be blank. If a name has been typed into it meanwhile, the result is -1.
  if (ref.index >= 0 && ref.index < int64_t(rows.size()) && nameOf(rows[std::size_t(ref.index)]).empty())
    return long(ref.index);
  return -1;
}

// Accepts list files dropped on the table and hands their paths on.
class ListFileDropFilter : public QObject {
 public:
  ListFileDropFilter(QObject* parent, std::function<void(const QStringList&)> dropped)
      : QObject(parent), dropped_(std::move(dropped)) {}

 protected:
  // Returning true ends the event here; false passes it on to the table, so drops of other kinds
  // keep their normal handling.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
      // Drag enter and drag move events both derive from QDropEvent, so one cast serves the two.
      // Accepting both keeps the drop allowed while the pointer moves.
      auto* d = static_cast<QDropEvent*>(e);
      if (orvantaDroppedListFilePaths(d->mimeData()).isEmpty()) return false;
      d->acceptProposedAction();
      return true;
    }
    if (e->type() == QEvent::Drop) {
      auto* d = static_cast<QDropEvent*>(e);
      const QStringList paths = orvantaDroppedListFilePaths(d->mimeData());
      if (paths.isEmpty()) return false;
      // The drop is answered before the handler runs, because the handler may stop to ask the user
      // a question.
      d->acceptProposedAction();
      dropped_(paths);
      return true;
    }
    return false;
  }

 private:
  std::function<void(const QStringList&)> dropped_;
};

}  // namespace

// Connects the list's widgets to their actions and skips those that do not exist. It is meant to
// run once: a second call would add a second filter and second click connections, and each action
// would then run twice.
void OrvantaMainWindow::wireListActions() {
  // Callbacks hold this weak pointer beside the raw window pointer and test it first, so one that
  // fires after the window is gone does nothing.
  std::weak_ptr<int> alive = _alive;
  if (_table) {
    _table->setOrvantaRightClick([this, alive](long displayRow, QMouseEvent* e) {
      if (alive.expired()) return;
      showRowContextMenuForDisplayRow(displayRow, e ? std::optional<QPointF>(e->globalPosition()) : std::nullopt);
    });
    // Item views receive drag events on their viewport, so both the drop setting and the filter
    // belong there. The filter is a child of the table and is deleted with it.
    _table->viewport()->setAcceptDrops(true);
    _table->viewport()->installEventFilter(new ListFileDropFilter(_table, [this, alive](const QStringList& paths) {
      if (!alive.expired()) importDroppedCSVPaths(paths);
    }));
  }
  // The window is the connection's context object, so Qt drops the connection when the window is
  // destroyed and no separate check is needed.
  auto onClick = [this](QAbstractButton* b, void (OrvantaMainWindow::*action)()) {
    if (b) connect(b, &QAbstractButton::clicked, this, [this, action] { (this->*action)(); });
  };
  onClick(_addSearchButton, &OrvantaMainWindow::addSearchAsCSVRow);
  onClick(_exportButton, &OrvantaMainWindow::exportGrid);
  onClick(_previewRevealButton, &OrvantaMainWindow::revealPreviewInFinder);
  if (_favoriteButton)
    _favoriteButton->setOrvantaRightClick([this, alive](QMouseEvent* e) {
      // Without a mouse event the menu opens at the pointer's current position.
      if (!alive.expired()) showFavoriteMenu(e ? e->globalPosition() : QPointF(QCursor::pos()));
    });
}

// ---------------------------------------------------------------- row menu

std::vector<OrvantaThemedMenuEntry> OrvantaMainWindow::rowMenuEntries(const OrvantaRowRef& ref) {
  using Entry = OrvantaThemedMenuEntry;
  std::weak_ptr<int> alive = _alive;
  // Every action finds its person again when it runs: the list may have
  // grown or been reordered while the menu was open.
  auto act = [this, alive, ref](auto fn) {
    return [this, alive, ref, fn] {
      if (!alive.expired()) fn(this, ref);
    };
  };
  // For host methods, which take a plain row index. The index is worked out at the moment of the
  // click; a row that has gone gives a beep instead of an action on its neighbour.
  auto onRow = [this, alive, ref](void (OrvantaMainWindowHost::*op)(long)) {
    return [this, alive, ref, op] {
      if (alive.expired()) return;
      const long row = resolveMenuRow(_host.rows(), ref);
      if (row < 0) return _host.beep();
      (_host.*op)(row);
    };
  };
  const QString name = std_to_ns(ref.name);
  // The check marks show the state at the time the menu is built. An index outside the list gives
  // an empty skip set, so every destination appears checked.
  const OrvantaSkipSet skip =
      ref.index >= 0 && ref.index < long(_host.rows().size()) ? orvantaRowSkipSet(_host.rows()[std::size_t(ref.index)])
                                                               : OrvantaSkipSet{};
  std::vector<Entry> e;
  e.push_back(Entry::item(QStringLiteral("Insert Row Above"),
                          act([](OrvantaMainWindow* w, const OrvantaRowRef& r) { w->ctxInsertRow(r, false); })));
  e.push_back(Entry::item(QStringLiteral("Insert Row Below"),
                          act([](OrvantaMainWindow* w, const OrvantaRowRef& r) { w->ctxInsertRow(r, true); })));
  e.push_back(Entry::separator());
  e.push_back(Entry::item(QString::fromUtf8("Rename Folder & Images…"), onRow(&OrvantaMainWindowHost::promptMoveFromRow)));
  e.push_back(Entry::item(orvantaLinuxWords(QStringLiteral("Open Folder in Finder")),
                          act([](OrvantaMainWindow* w, const OrvantaRowRef& r) { w->ctxOpenFolder(r); })));
  e.push_back(Entry::item(QString::fromUtf8("Split Folder…"), onRow(&OrvantaMainWindowHost::beginSplitForModelRow)));
  e.push_back(Entry::item(QString::fromUtf8("Move Photos…"), onRow(&OrvantaMainWindowHost::beginMovePhotosForModelRow)));
  e.push_back(Entry::item(QString::fromUtf8("Re-send to backups and Orvanta Media…"),
                          onRow(&OrvantaMainWindowHost::beginResendForModelRow)));
  e.push_back(Entry::separator());
  e.push_back(Entry::header(QStringLiteral("SEND %1 TO").arg(name.isEmpty() ? QStringLiteral("THIS NAME") : name.toUpper())));
  // The stored set lists exclusions, so a check mark means the key is absent from it: a skip set
  // holding just "b2" leaves "om" checked and "b2" unchecked. The key is copied into the action
  // because the action outlives this call.
  auto destination = [&](const QString& title, const std::string& key, bool enabled) {
    Entry item = Entry::item(title, act([key](OrvantaMainWindow* w, const OrvantaRowRef& r) { w->toggleDestination(key, r); }));
    item.checkable = true;
    item.checked = !skip.count(key);
    item.enabled = enabled;
    e.push_back(std::move(item));
  };
  destination(QStringLiteral("Orvanta Media"), "om", true);
  // A backup without a folder stays in the menu, disabled, with the reason in its title.
  for (const auto& leg : _host.sendToLegs())
    destination(leg.hasFolder ? QString::fromUtf8("%1 — %2").arg(leg.label, leg.shortName)
                              : QStringLiteral("%1 (no folder set)").arg(leg.label),
                leg.key, leg.hasFolder);
  e.push_back(Entry::separator());
  Entry del = Entry::item(QStringLiteral("Delete Row"),
                          act([](OrvantaMainWindow* w, const OrvantaRowRef& r) { w->ctxDeleteRow(r); }));
  del.destructive = true;
  e.push_back(std::move(del));
  return e;
}

// The clicked position is a row of the displayed table, which a search can make different from the
// list's own row, so it is translated first. Clicks that match no list row open no menu.
void OrvantaMainWindow::showRowContextMenuForDisplayRow(long displayRow, std::optional<QPointF> screenPoint) {
  const long row = long(_display.modelRowForDisplayRow(displayRow));
  if (row < 0 || row >= long(_host.rows().size())) return;
  const OrvantaRowRef ref = orvantaRowRef(_host.rows(), row);
  // Remembered for as long as the menu is open; the callback handed to the menu clears it.
  _ctxMenuRow = ref;
  std::weak_ptr<int> alive = _alive;
  OrvantaThemedMenu::showAtScreenPoint(rowMenuEntries(ref), screenPoint.value_or(QPointF(QCursor::pos())), 0,
                                       [this, alive] {
                                         if (!alive.expired()) _ctxMenuRow.reset();
                                       });
}

// Puts a placeholder row next to the menu's row and selects it. For row 2, above inserts at 2 and
// pushes the old row to 3, while below inserts at 3.
void OrvantaMainWindow::ctxInsertRow(const OrvantaRowRef& ref, bool below) {
  auto& rows = _host.rows();
  const long target = resolveMenuRow(rows, ref);
  if (target < 0) return _host.beep();
  const long at = below ? target + 1 : target;
  rows.insert(rows.begin() + at, OrvantaDisplayRow{"New name", "", "0"});
  _host.afterRowMutationSelect(at);
}

void OrvantaMainWindow::ctxDeleteRow(const OrvantaRowRef& ref) {
  auto& rows = _host.rows();
  const long target = resolveMenuRow(rows, ref);
  if (target < 0) return _host.beep();
  // The list only: the person's folders and photos stay where they are.
  rows.erase(rows.begin() + target);
  const long n = long(rows.size());
  // This is a reference into the host, so the correction changes the host's own selection. It has
  // to happen before the mutation call, while the index could still point past the end.
  long& selected = _host.selectedRow();
  if (selected >= n) selected = n - 1;
  // Selects the row that moved into the gap, or the new last one. Deleting row 4 of 5 leaves n at
  // 4 and selects 3; deleting the sole row gives -1, no selection.
  _host.afterRowMutationSelect(std::min(target, n - 1));
}

void OrvantaMainWindow::ctxOpenFolder(const OrvantaRowRef& ref) {
  const auto& rows = _host.rows();
  const long target = resolveMenuRow(rows, ref);
  if (target < 0) return _host.beep();
  if (rows[std::size_t(target)].empty()) return;
  // Folders are looked up under the cleaned form of the name, and the status message below shows
  // that form as well.
  const std::string cleaned = sanitize_filename(nameOf(rows[std::size_t(target)]));
  const auto folders = foldersForRowName(cleaned);
  // Several folders may match; only the first is opened.
  if (!folders.empty()) return _host.openInFileBrowser(std_to_ns(folders.front()), false);
  _host.setStatus(QString::fromUtf8("No photo folder exists yet for “%1”.").arg(std_to_ns(cleaned)),
                  QStringLiteral("neutral"));
  // With no folder for the person, the main target folder is opened instead, if one is set.
  if (!_host.targetDir().isEmpty()) _host.openInFileBrowser(_host.targetDir(), false);
}

// Flips one destination for one person, saves the list and reports the new state. Sending again
// applies from now on; what was skipped meanwhile is not sent here, so the message names the
// command that does it.
void OrvantaMainWindow::toggleDestination(const std::string& key, const OrvantaRowRef& ref) {
  auto& rows = _host.rows();
  const long target = resolveMenuRow(rows, ref);
  if (target < 0) return _host.beep();
  OrvantaDisplayRow& row = rows[std::size_t(target)];
  if (row.empty()) return;
  OrvantaSkipSet skip = orvantaRowSkipSet(row);
  // erase returns how many keys it removed, so one call both tests and clears. With {"b1"} and key
  // "b1" the set becomes empty and the destination is on again; with an empty set the key is
  // inserted and it goes off.
  const bool wasExcluded = skip.erase(key) > 0;
  if (!wasExcluded) skip.insert(key);
  orvantaRowSetSkipSet(row, skip);
  // The new set is saved and published before queued backups are dropped, and that last step is
  // needed only when a destination has just been switched off.
  _host.saveGridToDisk();
  _host.publishLocalOnlyNames();
  if (!wasExcluded) _host.dropQueuedBackupsForLocalOnlyNames();
  reloadTable();

  QString destination = QStringLiteral("Orvanta Media");
  if (key != "om") {
    const auto legs = _host.sendToLegs();
    // Any key other than "om" and "b2" is taken as the first backup. If the host lists no such
    // leg, a numbered label stands in.
    const std::size_t i = key == "b2" ? 1 : 0;
    destination = i < legs.size() ? legs[i].label : QStringLiteral("Backup %1").arg(i + 1);
  }
  const QString person = std_to_ns(nameOf(row));
  if (wasExcluded) {
    const QString hint = key == "om" ? QString::fromUtf8("Orvanta Media ▸ Upload Photos Left Out sends what was skipped.")
                                     : QString::fromUtf8("Backup ▸ Back Up Missing Files Now sends what was skipped.");
    // The texts are passed in a single arg call, which replaces them in one pass, so a name
    // containing "%2" is not filled in by mistake.
    _host.setStatus(QStringLiteral("%1 goes to %2 again from now on. %3").arg(person, destination, hint),
                    QStringLiteral("neutral"));
  } else {
    _host.setStatus(QStringLiteral("%1 no longer goes to %2.").arg(person, destination), QStringLiteral("neutral"));
  }
}

void OrvantaMainWindow::showFavoriteMenu(QPointF screenPoint) {
  std::weak_ptr<int> alive = _alive;
  OrvantaThemedMenu::showAtScreenPoint({OrvantaThemedMenuEntry::item(QStringLiteral("Open Favorites Folder"),
                                                                     [this, alive] {
                                                                       if (!alive.expired()) _host.openFavoritesFolder();
                                                                     })},
                                       screenPoint);
}

void OrvantaMainWindow::revealPreviewInFinder() {
  // The file is checked again at the click, since it can have been moved or deleted after the
  // preview was loaded.
  if (!_currentPreviewPath.isEmpty() && QFileInfo(_currentPreviewPath).isFile())
    return _host.openInFileBrowser(_currentPreviewPath, true);
  _host.beep();
}

// ---------------------------------------------------------------- import

void OrvantaMainWindow::loadCSV() {
  // A cancelled file dialog ends the import without a message.
  const QString path = _host.chooseListFile();
  if (path.isEmpty()) return;
  // The question is asked only when there is something to lose; an empty list is replaced
  // directly.
  if (!_host.rows().empty()) {
    const long answer = _host.runSheetWithTitle(
        QStringLiteral("Replace current list?"),
        QStringLiteral("Importing replaces every name and note currently in the list. Use Export first if you want "
                       "to keep them."),
        {QStringLiteral("Replace"), QStringLiteral("Cancel")}, 0, nullptr);
    // 1000 is the first button, Replace. Any other answer keeps the list.
    if (answer != 1000) return;
  }
  const auto r = _host.replaceListFromFile(path);
  // A file that gives no names changes nothing, and says so.
  if (r.read && r.names > 0) _host.savePersistentPaths();
  const auto [title, message] = listImportNotice({{QFileInfo(path).fileName(), r}});
  _host.showNotice(title, message);
}

// Builds the title and message for one or more files without touching the list, so the menu import
// and the drop report in the same words. Files fall into three groups: unread, read without names,
// and read with names.
std::pair<QString, QString> OrvantaMainWindow::listImportNotice(const std::vector<ListFileRead>& files) {
  long names = 0;
  QStringList unread, empty;
  for (const auto& f : files) {
    names += f.result.read ? f.result.names : 0;
    if (!f.result.read) unread << f.file;
    else if (f.result.names <= 0) empty << f.file;
  }
  const QString unchanged = QStringLiteral("The list was left unchanged.");
  const QString encodings = QStringLiteral("A list is a CSV or text file in UTF-8, UTF-16 or Windows-1252.");
  const QString nameColumns = QStringLiteral("Names are read from a column headed “Name” (or “First Name” and "
                                             "“Last Name”), else from the first column.");
  // Nothing was gained from any file, so the text explains why: encodings if none could be read,
  // name columns if all were read, and both hints if the files failed in different ways.
  if (names <= 0) {
    if (empty.isEmpty())
      return {unread.size() == 1 ? QStringLiteral("Could not read “%1”").arg(unread.front())
                                 : QStringLiteral("Could not read the dropped files"),
              unchanged + QStringLiteral(" ") + encodings};
    if (unread.isEmpty())
      return {empty.size() == 1 ? QStringLiteral("No names in “%1”").arg(empty.front())
                                : QStringLiteral("No names in the dropped files"),
              unchanged + QStringLiteral(" ") + nameColumns};
    return {QStringLiteral("No names in the dropped files"), unchanged + QStringLiteral(" ") + nameColumns +
                                                                  QStringLiteral(" ") + encodings};
  }
  QString first;
  // Damaged characters are reported first, file by file, because those names were imported and
  // need checking by hand.
  for (const auto& f : files)
    if (f.result.read && f.result.unreadable > 0)
      first += QStringLiteral("%1 character%2 of “%3” could not be read and show%4 as “�” — check the names "
                              "that hold one.\n\n")
                   .arg(f.result.unreadable)
                   .arg(plural(f.result.unreadable))
                   .arg(f.file)
                   .arg(f.result.unreadable == 1 ? QStringLiteral("s") : QString());
  // Of several dropped files, those that gave nothing.
  for (const QString& f : unread) first += QStringLiteral("“%1” could not be read. %2\n\n").arg(f, encodings);
  for (const QString& f : empty) first += QStringLiteral("No names in “%1”.\n\n").arg(f);
  return {QStringLiteral("Imported %1 name%2").arg(names).arg(plural(names)),
          // Says what the reader does and where notes are written in this window.
          first + orvantaLinuxWords(QStringLiteral(
                      "A list exported from Orvanta Tether or Orvanta Live comes back whole: names, sections, notes "
                      "and Event Data IDs.\n\nFrom any other CSV the names come from its name column (or its first "
                      "and last name columns), or from its first column, and its Notes and Section columns come "
                      "along; a first row that names the columns is a header, not a person.\n\nExporting from "
                      "Excel or Numbers? Only the first sheet of the exported CSV applies.\n\nAdd notes in the note "
                      "field under the list."))};
}

// Adds the dropped names to the list or replaces it, and returns true only if names came in. Files
// are appended one after another, so several in one drop form a single list in drop order.
bool OrvantaMainWindow::importDroppedCSVPaths(const QStringList& paths) {
  auto& rows = _host.rows();
  bool replacing = false;
  if (!rows.empty()) {
    const long n = long(rows.size());
    const long answer = _host.runSheetWithTitle(
        QStringLiteral("Add to the list, or replace it?"),
        QStringLiteral("The list already has %1 name%2. Add the dropped names to it, or replace the whole list?")
            .arg(n)
            .arg(plural(n)),
        {QStringLiteral("Add"), QStringLiteral("Replace"), QStringLiteral("Cancel")}, 1, nullptr);
    // Only Add or Replace changes the list; a sheet ended by a quit changes nothing.
    if (answer != 1000 && answer != 1001) return false;
    replacing = answer == 1001;
  }
  // Replacing reads first: the old list goes only once a file gave names.
  std::vector<OrvantaDisplayRow> previous;
  // Swapping sets the old rows aside without copying them and leaves the live list empty, so both
  // modes can append in the same way below.
  if (replacing) previous.swap(rows);
  // Taken after the swap, so it is 0 when replacing. Adding 2 names to a list of 3 gives before 3
  // and added 2.
  const long before = long(rows.size());
  std::vector<ListFileRead> files;
  bool anyRead = false;
  for (const QString& p : paths) {
    files.push_back({QFileInfo(p).fileName(), _host.appendFirstColumnFromCSV(p)});
    anyRead = anyRead || files.back().result.read;
  }
  // Counted from the list's growth, not from the file results, so it is the number of rows that
  // really arrived.
  const long added = long(rows.size()) - before;
  // Import CSV…'s notice for the same files, whatever the drop did.
  const auto [title, message] = listImportNotice(files);
  if (added <= 0) {
    if (replacing) {
      // Puts the old rows back, so a replacement that yields no names costs nothing.
      rows.swap(previous);
      // The error status is for the case where no file could be read; a readable file without
      // names is explained by the notice alone.
      if (!anyRead)
        _host.setStatus(QStringLiteral("None of the dropped files could be read — the list was left unchanged."),
                        QStringLiteral("error"));
    }
    _host.showNotice(title, message);
    return false;
  }
  long& selected = _host.selectedRow();
  // Selects the first new row: 0 after a replacement, or the old length after an addition, so 3
  // when two names join a list of three.
  selected = rows.empty() ? -1 : replacing ? 0 : before;
  _host.saveGridToDisk();
  _host.afterRowMutationSelect(selected);
  _host.setStatus(QStringLiteral("%1 %2 name%3 from dropped file.")
                      .arg(replacing ? QStringLiteral("Replaced list with") : QStringLiteral("Added"))
                      .arg(added)
                      .arg(plural(added)),
                  QStringLiteral("good"));
  _host.showNotice(title, message);
  return true;
}

// ---------------------------------------------------------------- export and clipboard

void OrvantaMainWindow::exportGrid() {
  // Exports the whole list, including rows that a search currently hides. An empty list is refused
  // before a path is asked for.
  const auto& rows = _host.rows();
  if (rows.empty())
    return _host.showAlert(QStringLiteral("Nothing to Export"),
                           QStringLiteral("The list is empty. Import a CSV or paste names first."));
  const QString path = _host.chooseExportPath();
  if (path.isEmpty()) return;
  // The sign-in state and album travel with the rows, so the writer can take them into account.
  const OrvantaExportAlbum album{_cloudSignedIn, ns_to_std(_cloudAlbumId), ns_to_std(_cloudAlbumName)};
  if (!writeExportCSVToPath(ns_to_std(path), rows, album))
    return _host.showAlert(QStringLiteral("Export Failed"),
                           QStringLiteral("Could not write the CSV file. Check the destination folder permissions."));
  _host.setStatus(QStringLiteral("Exported %1 rows to %2.").arg(rows.size()).arg(QFileInfo(path).fileName()),
                  QStringLiteral("good"));
}

void OrvantaMainWindow::copySelectedRow() {
  // The table's selection is a displayed row and must be translated to the list's own index.
  // Without a valid row the clipboard keeps its contents.
  const long row = long(_display.modelRowForDisplayRow(tableSelectedRow()));
  const auto& rows = _host.rows();
  if (row < 0 || row >= long(rows.size())) return _host.beep();
  QGuiApplication::clipboard()->setText(std_to_ns(orvantaClipboardRowText(rows[std::size_t(row)])));
  _host.setStatus(QStringLiteral("Row copied."), QStringLiteral("good"));
}

void OrvantaMainWindow::pasteNames() {
  const QString text = QGuiApplication::clipboard()->text();
  // An empty clipboard only beeps; text that yields no names gets an explanation, as the user did
  // copy something.
  if (text.isEmpty()) return _host.beep();
  const auto names = orvantaNamesFromPastedText(ns_to_std(text));
  if (names.empty())
    return _host.showAlert(QStringLiteral("Nothing to Paste"),
                           QStringLiteral("The clipboard has no names. Copy one name per line (or rows from a "
                                          "spreadsheet), then paste again."));
  auto& rows = _host.rows();
  // The old length is the index of the first pasted row, so it must be read before the rows are
  // appended.
  const long first = long(rows.size());
  for (const auto& n : names) rows.push_back({n.name, n.note});
  // The search is cleared before the filter runs again; otherwise it could hide the pasted rows
  // and the selection below would have nothing to show.
  if (_searchField) _searchField->setText(QString());
  _host.selectedRow() = first;
  applySearchFilter();
  selectModelRowIfVisible(first, true);
  _host.saveGridToDisk();
  _host.savePersistentPaths();
  const long count = long(names.size());
  _host.setStatus(QStringLiteral("Pasted %1 name%2.").arg(count).arg(plural(count)), QStringLiteral("good"));
  // Comes after the rows and paths are saved, so it works from the finished list.
  _host.updateAutoWatch();
  updateEmptyState();
}

void OrvantaMainWindow::addSearchAsCSVRow() {
  // A missing field and one holding only spaces both give an empty name, so past the check below
  // the field is known to exist.
  const QString name = _searchField ? _searchField->text().trimmed() : QString();
  if (name.isEmpty())
    return _host.showAlert(QStringLiteral("Nothing to Add"), QStringLiteral("Type a name in the search box first, then click +."));
  auto& rows = _host.rows();
  long& selected = _host.selectedRow();
  // The new row goes right after the selected one, or to the end if the selection is invalid. In a
  // list of 5, selection 2 gives 3 and selection -1 gives 5.
  const long at = selected >= 0 && selected < long(rows.size()) ? selected + 1 : long(rows.size());
  rows.insert(rows.begin() + at, OrvantaDisplayRow{ns_to_std(name), "", "0", ""});
  // Updates the host's selection through the reference, before the filter and the table selection
  // that follow use it.
  selected = at;
  _searchField->setText(QString());
  applySearchFilter();
  selectModelRowIfVisible(selected, true);
  _host.saveGridToDisk();
  _host.savePersistentPaths();
  _host.setStatus(QStringLiteral("Added and selected: %1").arg(name), QStringLiteral("good"));
  // The list and its selection have changed, so the controls are refreshed and the empty state
  // gives way to the table.
  _host.updateControls();
  updateEmptyState();
}
