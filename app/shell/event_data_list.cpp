/*
 * Puts name lists from the online service into the operator's list and follows later line-up
 * changes. Requests go out as notifications, and answers come in through mediaRefreshDone(),
 * listPulled() and applyLineupRefresh(). A pulled list waits until listRestored() has run; then it
 * is added or put in place after a question, or it replaces the list through the refresh path.
 * Rows are matched by Event Data id or by name. A map from id to name in the preferences remembers
 * what the service sent, which is how hand-added names and names changed here are recognised.
 */
#include "app/shell/event_data_list.h"
#include "stagecall/stage_call.h"

#include <QHash>
#include <QSet>
#include <QPushButton>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "base/field_log.h"
#include "base/qt/qt_text.h"
#include "base/qt/qt_values.h"
#include "kit/views.h"
#include "list/core/grid_row.h"
#include "photoops/ops/photo_ops.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/shoot/shoot_sessions.h"
#include "sessions/tour/album_line.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

namespace {

// Seconds after which a refresh without an answer stops showing as busy.
constexpr double kRefreshGiveUpSeconds = 60;
constexpr double kRefreshRetrySeconds = 1.5;
constexpr qint64 kRefreshRetries = 20;
// Limit for the stored map from id to name; rememberServerNames() empties the map when it grows
// past this.
constexpr int kMaxServerNames = 6000;

// No value means the variant is not a list at all, which callers treat differently from an empty
// list.
std::optional<QVariantList> arrayOf(const QVariant& v) {
  if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) return v.toList();
  return std::nullopt;
}

std::optional<QString> text(const QVariantMap& m, const char* key) {
  return orvanta_variant_text(m.value(QString::fromLatin1(key)));
}

QString s(qsizetype n) { return n == 1 ? QString() : QStringLiteral("s"); }

QString name(const OrvantaGridRow& row) { return std_to_ns(orvantaCell(row, OrvantaGridColumn::FileName)); }

// The id is the sixth cell, so a row with fewer than six cells cannot have one, and the size test
// has to come before the access.
bool hasEventDataId(const OrvantaGridRow& row) {
  return row.size() >= 6 && !row[size_t(OrvantaGridColumn::UID)].empty();
}

// A new row for a name, with the Event Data id and section of a pulled row.
OrvantaGridRow rowWithEventData(const QString& name, const QVariantMap& r) {
  // The cells follow the grid's column order, with the count starting at "0", the id sixth and the
  // section seventh. A missing id or section becomes an empty cell, so hasEventDataId() is false
  // for a row without an id.
  return {ns_to_std(name), "", "0", "", "", ns_to_std(text(r, "uid").value_or(QString())),
          ns_to_std(text(r, "section").value_or(QString()))};
}

// A row made from a pulled name: the name as pulled, with the id and section
// of the pulled row whose folder is that name.
OrvantaGridRow pulledRow(const QString& pulled, const QHash<QString, QVariantMap>& byFolder) {
  // The keys of byFolder are in lower case. A name without an entry yields an empty map and so a
  // row with no id or section.
  return rowWithEventData(pulled, byFolder.value(pulled.toLower()));
}

}  // namespace

OrvantaEventDataList::OrvantaEventDataList(OrvantaAppDelegate& app) : _app(app) {}

void OrvantaEventDataList::setStatus(const QString& text, const QString& kind) { _app.shell().setStatus(text, kind); }

// ---------------------------------------------------------------- refresh

bool OrvantaEventDataList::headerShootIsOnline() const {
  const OrvantaMainWindow* w = _app.shell().mainWindow();
  return w && orvantaHeaderShootIsOnline(w->albumLineState());
}

bool OrvantaEventDataList::headerAlbumRefreshAvailable() const {
  const OrvantaMainWindow* w = _app.shell().mainWindow();
  // The window is read only after headerShootIsOnline() has said true, which it does not do
  // without a window; swapping the two tests would dereference null.
  return headerShootIsOnline() && w->_brandRefreshButton;
}

bool OrvantaEventDataList::mediaRefreshAvailableNow() const { return headerShootIsOnline() && !_mediaRefreshBusy; }

std::optional<QString> OrvantaEventDataList::mediaRefreshBlockedReason() const {
  // A refresh is held back for the same reasons as a change of event, so that text is reused with
  // its ending changed. A reason without the phrase passes through as it is.
  std::optional<QString> reason = _app.sessions().eventChangeBlockedReason();
  if (reason) reason->replace(QStringLiteral("then switch."), QStringLiteral("then refresh."));
  return reason;
}

// Keeps the flag here and its copy in the window equal, and swaps the refresh button for the
// spinner. When the header line is hidden or the shoot is not online, neither of them is shown.
void OrvantaEventDataList::setMediaRefreshBusy(bool busy) {
  _mediaRefreshBusy = busy;
  OrvantaMainWindow* w = _app.shell().mainWindow();
  if (!w) return;
  w->_mediaRefreshBusy = busy;
  const bool shown = headerAlbumRefreshAvailable() && w->_brandSubHit && !w->_brandSubHit->isHidden();
  if (w->_brandRefreshSpinner) {
    if (busy) w->_brandRefreshSpinner->startAnimation();
    else w->_brandRefreshSpinner->stopAnimation();
    w->_brandRefreshSpinner->setVisible(busy && shown);
  }
  if (w->_brandRefreshButton) w->_brandRefreshButton->setVisible(!busy && shown);
}

// Starts one refresh at a time. It marks the state busy, posts the request and returns;
// mediaRefreshDone() or the timer below ends the busy state, and the list itself arrives through
// listPulled().
void OrvantaEventDataList::refreshFromOrvantaMedia() {
  if (_mediaRefreshBusy) return;
  if (!headerShootIsOnline()) {
    setStatus(QStringLiteral("Sign in to Orvanta Media and choose an album first — the list comes from the album you "
                             "upload to."),
              QStringLiteral("neutral"));
    return;
  }
  const QString album = _app.shell().mainWindow()->_cloudAlbumName;
  const QString name = album.isEmpty() ? QStringLiteral("this album") : album;
  if (const auto reason = mediaRefreshBlockedReason()) {
    orvanta_field_logf("[Orvanta][LIST] Refresh from Orvanta Media for \"{}\" held: {}", name.toStdString(),
                       reason->toStdString());
    setStatus(QStringLiteral("Not refreshed yet. ") + *reason, QStringLiteral("warn"));
    return;
  }
  // The number ties the timer to this request. If this refresh is number 5, mediaRefreshDone()
  // raises the counter to 6, and the timer that still holds 5 does nothing, even if a newer
  // refresh is busy by then.
  const qint64 gen = ++_mediaRefreshGen;
  setMediaRefreshBusy(true);
  setStatus(QStringLiteral("Refreshing “%1” from Orvanta Media…").arg(name), QStringLiteral("busy"));
  orvanta_field_logf("[Orvanta][LIST] Refresh from Orvanta Media for \"{}\"", name.toStdString());
  // Busy is set before the post, so an answer given during the post can already clear it.
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineRefreshFromMedia"));
  // The timer can fire after this object is gone, so the weak pointer is tested before a member is
  // touched.
  orvanta::mainAfter(kRefreshGiveUpSeconds, [this, gen, alive = std::weak_ptr<int>(_alive)] {
    if (alive.expired() || gen != _mediaRefreshGen || !_mediaRefreshBusy) return;
    orvanta_field_log("[Orvanta][LIST] Refresh from Orvanta Media had no answer after a minute");
    setMediaRefreshBusy(false);
  });
}

void OrvantaEventDataList::mediaRefreshDone(const QVariantMap& payload) {
  // Makes the waiting timer of this refresh stale.
  ++_mediaRefreshGen;
  setMediaRefreshBusy(false);
  const QString message = text(payload, "message").value_or(QString());
  // Without a message the status line keeps its text.
  if (!message.isEmpty()) setStatus(message, text(payload, "kind").value_or(QStringLiteral("neutral")));
}

void OrvantaEventDataList::pullListFromOrvantaMedia() {
  setStatus(QStringLiteral("Asking Orvanta Media for the list…"), QStringLiteral("busy"));
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaPullPreorderListRequested"));
}

// ---------------------------------------------------------------- pulled lists

void OrvantaEventDataList::listRestored() {
  _listRestored = true;
  // Nothing to do unless a pull came in before the saved list.
  if (!_heldPull) return;
  // Queued on the main loop instead of applied here, so the caller finishes its restore first. The
  // held pull is checked again because the state may have changed by the time this runs.
  orvanta::mainAsync([this, alive = std::weak_ptr<int>(_alive)] {
    if (alive.expired() || !_heldPull) return;
    // Taken out of the member before it is applied, so the same payload is not applied twice.
    const QVariantMap held = *std::exchange(_heldPull, std::nullopt);
    listPulled(held);
  });
}

// Entry point for a list from the service. A payload without a list of names is ignored; otherwise
// the "refresh" flag chooses between replacing the list and the question in applyPulledList(), and
// then the stage call is told to follow if that was asked for.
void OrvantaEventDataList::listPulled(const QVariantMap& payload) {
  const auto namesArray = arrayOf(payload.value(QStringLiteral("names")));
  if (!namesArray) return;
  // Before the saved list is in, an empty list would be filled without a
  // question and saved over the operator's list file.
  if (!_listRestored) {
    orvanta_field_log("[Orvanta][LIST] a pulled list waits until the saved list is in");
    // One payload is held, so a later pull takes the place of an earlier one.
    _heldPull = payload;
    return;
  }
  QStringList names;
  for (const QVariant& v : *namesArray)
    if (const auto n = orvanta_variant_text(v)) names << *n;
  const auto rows = arrayOf(payload.value(QStringLiteral("rows")));
  const QString album = text(payload, "album").value_or(QString());
  const std::optional<QString> source = text(payload, "source");
  std::optional<QString> again;
  if (orvanta_variant_bool(payload.value(QStringLiteral("refresh"))).value_or(false)) {
    // A new refresh gets its full number of tries, whatever an earlier one had used up.
    _refreshApplyTries = 0;
    again = applyRefreshedList(names, rows, album, source);
  } else if (applyPulledList(names, rows, album) && source && !source->isEmpty() &&
             *source != QLatin1String("Orvanta Media") && !_app.list()._listData._rows.empty()) {
    const auto n = qsizetype(_app.list()._listData._rows.size());
    // afterListPutIn() has already set a status naming the usual service, so a list from another
    // source needs its own text here.
    setStatus(QStringLiteral("List pulled from %1 — %2 name%3.").arg(*source).arg(n).arg(s(n)), QStringLiteral("good"));
  }
  // The album switch and Veriz Arad's own pull both ask to follow once the list is in.
  OrvantaStageCall& stage = _app.stageCall();
  // A reference, so that clearing it below clears the session's own flag.
  bool& switched = _app.sessions()._followAfterPull;
  if (switched || stage._followAfterPull) {
    // Both requests are cleared together, and one pull serves both. Following starts only when it
    // is not already on and at least one row has an id.
    switched = stage._followAfterPull = false;
    if (!stage.followStageCall() && rowsHaveEventDataIDs()) stage.followStageCallChosen();
  }
  stage.refreshStageChip();
  // The result of the refresh is set once more so that it is the last status given here, after the
  // stage call steps.
  if (again) setStatus(*again, QStringLiteral("good"));
}

// Puts pulled names into the list and returns true when that was done. An empty list is filled at
// once, while one with rows asks the operator first. False means there were no names or the
// operator kept the list, though ids and sections already written to matching rows remain.
bool OrvantaEventDataList::applyPulledList(const QStringList& names, const std::optional<QVariantList>& rows,
                                           const QString& album) {
  if (names.isEmpty()) return false;
  // Stored before the question, so the names count as the service's own whatever the operator
  // answers.
  if (rows && !rows->isEmpty()) rememberServerNames(*rows);
  QHash<QString, QVariantMap> byFolder;
  if (rows)
    for (const QVariant& v : *rows) {
      if (v.typeId() != QMetaType::QVariantMap) continue;
      const QVariantMap r = v.toMap();
      // Keys are in lower case so that names match whatever their capitals; of two rows with the
      // same folder, the later one is kept.
      if (const auto folder = text(r, "folder")) byFolder.insert(folder->toLower(), r);
    }

  // The ids go into matching rows before anything is asked, and stay.
  auto& list = _app.list()._listData._rows;
  for (auto& row : list) {
    if (row.empty()) continue;
    const auto it = byFolder.constFind(name(row).toLower());
    if (it == byFolder.constEnd()) continue;
    // Short rows are widened first, since the id and section cells would otherwise lie past their
    // end.
    if (row.size() < kOrvantaGridColumnCount) row.resize(kOrvantaGridColumnCount);
    if (const auto uid = text(*it, "uid")) row[size_t(OrvantaGridColumn::UID)] = ns_to_std(*uid);
    if (const auto section = text(*it, "section")) row[size_t(OrvantaGridColumn::Section)] = ns_to_std(*section);
  }

  QSet<QString> existing;
  for (const auto& row : list)
    if (!row.empty()) existing.insert(name(row).toLower());
  // Pulled names that no present row has, ignoring case. Their number goes into the question and
  // decides whether adding is offered.
  QStringList fresh;
  for (const QString& n : names)
    if (!existing.contains(n.toLower())) fresh << n;

  if (list.empty()) {
    for (const QString& n : names) list.push_back(pulledRow(n, byFolder));
  } else {
    const QString albumPhrase = album.isEmpty() ? QString() : QStringLiteral(" from “%1”").arg(album);
    const QString message =
        QStringLiteral("Orvanta Media has %1 name%2%3. Your list has %4.")
            .arg(names.size())
            .arg(s(names.size()), albumPhrase)
            .arg(list.size()) +
        QStringLiteral("\n\n") +
        QStringLiteral("Replace puts the pulled list in place of yours — names AND notes you have typed here are lost. "
                       "Add keeps everything and brings in the %1 name%2 you don't already have.")
            .arg(fresh.size())
            .arg(s(fresh.size()));
    const bool offerAdd = !fresh.isEmpty();
    const QStringList buttons = offerAdd ? QStringList{QStringLiteral("Add New Names"), QStringLiteral("Replace"),
                                                       QStringLiteral("Cancel")}
                                         : QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")};
    // The number passed is the position of Replace among the buttons: 1 when Add New Names comes
    // first, otherwise 0.
    const long answer = _app.shell().runSheetWithTitle(QStringLiteral("Replace your list, or add to it?"), message,
                                                       buttons, offerAdd ? 1 : 0, nullptr);
    // Answers count from 1000. With three buttons 1001 gives index 1, which is Replace; with two
    // buttons Replace is 1000. An answer outside the buttons leaves the text empty and ends up in
    // the cancel branch.
    const long index = answer - 1000;
    const QString chosen = index >= 0 && index < buttons.size() ? buttons[index] : QString();
    if (chosen == QLatin1String("Replace")) {
      const QStringList hand = handAddedNamesAgainst(names);
      if (!confirmReplacingHandAddedNames(hand)) {
        setStatus(QStringLiteral("List unchanged — the names you added by hand are kept."), QStringLiteral("neutral"));
        return false;
      }
      // The archive is taken while the old rows are still there. The confirmation sheet has
      // promised a copy in History, and it is shown only when there are hand-added names.
      if (!hand.isEmpty()) _app.sessions().archiveCurrentShootSetup();
      list.clear();
      // The old selection is an index into the rows just removed, so it is dropped with them.
      _app.list()._selectedRow = -1;
      for (const QString& n : names) list.push_back(pulledRow(n, byFolder));
    } else if (chosen == QLatin1String("Add New Names")) {
      // Rows go at the end, so the present rows keep their positions and the selection stays
      // valid.
      for (const QString& n : fresh) list.push_back(pulledRow(n, byFolder));
    } else {
      setStatus(QStringLiteral("Ready"), QStringLiteral("neutral"));
      return false;
    }
  }
  afterListPutIn();
  return true;
}

// The steps shared by every way a pulled list goes in. The search is cleared first so that an old
// search does not hide the new names. New rows carry a count of "0", so the counts are synced
// before the filter runs over the table.
void OrvantaEventDataList::afterListPutIn() {
  OrvantaMainWindow* w = _app.shell().mainWindow();
  if (w && w->_searchField) w->_searchField->clear();
  _app.list().saveList();
  _app.filing().syncCapturedCountsFromDisk();
  if (w) {
    w->makeListKeys();
    w->applySearchFilter();
  }
  _app.shell().updateControls();
  _app.shell().updatePathLabels();
  _app.connection().updateAutoWatch();
  const auto n = qsizetype(_app.list()._listData._rows.size());
  setStatus(QStringLiteral("List pulled from Orvanta Media — %1 name%2.").arg(n).arg(s(n)), QStringLiteral("good"));
}

// Replaces the whole list without offering to add, and asks only when hand-added names would go.
// It returns the status text when the list is in, and no value when nothing was applied or the
// work was put off; a later try sets the status itself.
std::optional<QString> OrvantaEventDataList::applyRefreshedList(const QStringList& names,
                                                                const std::optional<QVariantList>& rows,
                                                                const QString& album,
                                                                const std::optional<QString>& source) {
  if (names.isEmpty()) return std::nullopt;
  if (const auto reason = mediaRefreshBlockedReason()) {
    // Blocked calls 1 to 20 each wait 1.5 seconds, so the 21st gives up after about 30 seconds.
    if (_refreshApplyTries >= kRefreshRetries) {
      _refreshApplyTries = 0;
      orvanta_field_logf("[Orvanta][LIST] refreshed list for \"{}\" not applied: {}", album.toStdString(),
                         reason->toStdString());
      setStatus(QStringLiteral("The list was not refreshed. ") + *reason, QStringLiteral("warn"));
      return std::nullopt;
    }
    ++_refreshApplyTries;
    setStatus(QStringLiteral("Waiting for the photo to land before the list is refreshed…"), QStringLiteral("busy"));
    // The arguments are copied into the lambda because the references may no longer be valid when
    // it runs.
    orvanta::mainAfter(kRefreshRetrySeconds, [this, names, rows, album, source, alive = std::weak_ptr<int>(_alive)] {
      if (!alive.expired()) applyRefreshedList(names, rows, album, source);
    });
    return std::nullopt;
  }
  _refreshApplyTries = 0;

  auto& list = _app.list()._listData._rows;
  long& selected = _app.list()._selectedRow;
  // The selection is remembered by name and id, since its row number means nothing once the list
  // is rebuilt.
  std::optional<QString> selName, selUID;
  if (selected >= 0 && selected < long(list.size()) && !list[size_t(selected)].empty()) {
    const OrvantaGridRow& row = list[size_t(selected)];
    selName = name(row);
    if (hasEventDataId(row)) selUID = std_to_ns(row[size_t(OrvantaGridColumn::UID)]);
  }

  // Asked while the old rows are still in the list, because that is where handAddedNamesAgainst()
  // looks.
  if (!confirmReplacingHandAddedNames(handAddedNamesAgainst(names))) {
    orvanta_field_logf("[Orvanta][LIST] refreshed list for \"{}\" not applied: the hand-added names are kept",
                       album.toStdString());
    setStatus(QStringLiteral("List not refreshed — the names you added by hand are kept."), QStringLiteral("neutral"));
    return std::nullopt;
  }
  // Archived before the rows are cleared; an empty list has nothing to keep, and the log line then
  // says so.
  const std::optional<QString> archiveId =
      list.empty() ? std::nullopt : _app.sessions().archiveCurrentShootSetup();
  // With the list empty, applyPulledList() fills it without its own question. It also stores the
  // service's names, saves the list and updates the window.
  list.clear();
  selected = -1;
  applyPulledList(names, rows, album);

  // The id is tried first because it still finds a person whose name the service has changed. The
  // name, compared without regard to case, is the fallback for rows that had no id or whose id is
  // gone.
  long found = -1;
  if (selUID)
    for (size_t i = 0; i < list.size() && found < 0; ++i)
      if (list[i].size() >= 6 && std_to_ns(list[i][size_t(OrvantaGridColumn::UID)]) == *selUID) found = long(i);
  if (found < 0 && selName)
    for (size_t i = 0; i < list.size() && found < 0; ++i)
      if (!list[i].empty() && name(list[i]).toLower() == selName->toLower()) found = long(i);
  if (found >= 0) {
    selected = found;
    if (OrvantaMainWindow* w = _app.shell().mainWindow()) w->selectModelRowIfVisible(found, true);
    _app.shell().savePersistentPaths();
    if (OrvantaMainWindow* w = _app.shell().mainWindow()) w->syncNoteFieldToSelection();
    _app.shell().updatePathLabels();
    _app.shell().updateControls();
  }

  const QString from = source && !source->isEmpty() ? *source : QStringLiteral("Orvanta Media");
  const auto n = qsizetype(list.size());
  const std::string previous = archiveId ? "kept in History as " + ns_to_std(*archiveId) : std::string("was empty");
  const std::string selection = !selName    ? std::string("nothing was selected")
                                : found >= 0 ? "\"" + ns_to_std(*selName) + "\" still selected"
                                             : "\"" + ns_to_std(*selName) + "\" is not in the new list";
  orvanta_field_logf("[Orvanta][LIST] refreshed \"{}\" from {}: {} name{}; the previous list {}; {}",
                     album.toStdString(), from.toStdString(), n, n == 1 ? "" : "s", previous, selection);
  QString status = QStringLiteral("“%1” refreshed from %2 — %3 name%4.")
                       .arg(album.isEmpty() ? QStringLiteral("The album") : album, from)
                       .arg(n)
                       .arg(s(n));
  if (archiveId) status += QStringLiteral(" The previous list is kept in History, in the menu under the title.");
  // Replaces the general text set by afterListPutIn(), and is also returned so that listPulled()
  // can set it again at the end.
  setStatus(status, QStringLiteral("good"));
  return status;
}

// Returns the names in the list that did not come from the service: rows without an id whose name
// is not in the pulled list, in the names given by a listener, or in the stored map. Each name
// appears once, in list order and as typed.
QStringList OrvantaEventDataList::handAddedNamesAgainst(const std::optional<QStringList>& pulled) {
  // Case and outer spaces do not count, so " Team A" and "team a" are the same name.
  auto norm = [](const QString& t) { return t.toLower().trimmed(); };
  QSet<QString> known;
  if (pulled)
    for (const QString& n : *pulled) known.insert(norm(n));
  const OrvantaAnswer answer = orvanta_make_answer();
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineMediaNamesRequest"),
                                                  {{QStringLiteral("answer"), orvanta_answer_variant(answer)}});
  // The answer is read straight after the post, so a listener has to fill it in during the post.
  // Without one there is no list here and the other two sources decide.
  if (const auto media = arrayOf(answer->value(QStringLiteral("names"))))
    for (const QVariant& v : *media)
      if (const auto n = orvanta_variant_text(v)) known.insert(norm(*n));
  const QVariantMap server =
      OrvantaPreferences::standard().dictionaryForKey(QString::fromLatin1(kOrvantaLineupServerNamesKey));
  // The loop runs over the map's values, which are the names; its keys are the ids.
  for (const QVariant& v : server)
    if (const auto n = orvanta_variant_text(v)) known.insert(norm(*n));

  QStringList hand;
  QSet<QString> listed;
  for (const auto& row : _app.list()._listData._rows) {
    if (row.empty() || row[0].empty() || hasEventDataId(row)) continue;
    const QString n = name(row);
    const QString key = norm(n);
    if (key.isEmpty() || known.contains(key) || listed.contains(key)) continue;
    listed.insert(key);
    hand << n;
  }
  return hand;
}

// True means the caller may replace the list, and with no names at stake that is the answer
// without a sheet. The sheet shows at most three names: four names give the first three and then
// an ellipsis.
bool OrvantaEventDataList::confirmReplacingHandAddedNames(const QStringList& names) {
  if (names.isEmpty()) return true;
  QString shown = names.mid(0, 3).join(QStringLiteral(", "));
  if (names.size() > 3) shown += QStringLiteral(", …");
  orvanta_field_logf("[Orvanta][LIST] asking before {} hand-added name{} are replaced", names.size(),
                     names.size() == 1 ? "" : "s");
  const long answer = _app.shell().runSheetWithTitle(
      QStringLiteral("Replace the names you added by hand?"),
      QStringLiteral("%1 name%2 you added by hand (%3) will be replaced by the list from Orvanta Media. The current list "
                     "is kept in History, in the menu under the title.")
          .arg(names.size())
          .arg(s(names.size()), shown),
      {QStringLiteral("Replace List"), QStringLiteral("Cancel")}, 0, nullptr);
  // 1000 is the first button, Replace List. Other answers keep the list.
  const bool replace = answer == 1000;
  orvanta_field_logf("[Orvanta][LIST] hand-added names: {}", replace ? "Replace List" : "Cancel");
  return replace;
}

// Adds the id and name of each complete row to the stored map, overwriting the name of an id
// already there. Ids that are not in this pull stay, so names from earlier pulls are still
// recognised.
void OrvantaEventDataList::rememberServerNames(const QVariantList& rows) {
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  const QString key = QString::fromLatin1(kOrvantaLineupServerNamesKey);
  QVariantMap names = prefs.dictionaryForKey(key);
  for (const QVariant& v : rows) {
    if (v.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap r = v.toMap();
    const auto uid = text(r, "uid");
    const auto folder = text(r, "folder");
    if (uid && folder && !uid->isEmpty() && !folder->isEmpty()) names.insert(*uid, *folder);
  }
  // Past the limit the whole map goes, the new entries included. With an empty map,
  // applyLineupRefresh() neither renames nor adds rows until names have been stored again.
  if (names.size() > kMaxServerNames) names.clear();
  prefs.setDictionary(key, names);
}

bool OrvantaEventDataList::rowsHaveEventDataIDs() const {
  for (const auto& row : _app.list()._listData._rows)
    if (hasEventDataId(row)) return true;
  return false;
}

// ---------------------------------------------------------------- line-up merge

void OrvantaEventDataList::applyLineupRefresh(const QVariantList& pulled) {
  // Merges a line-up into the list in place, without a question: first sections and renames for
  // rows found by id, then new rows. A list without ids has nothing to match on and is left alone.
  if (!rowsHaveEventDataIDs()) return;
  // These are the names as of the last pull; they are read here because the map is overwritten
  // further down.
  const QVariantMap known =
      OrvantaPreferences::standard().dictionaryForKey(QString::fromLatin1(kOrvantaLineupServerNamesKey));
  QHash<QString, QVariantMap> byUid;
  for (const QVariant& v : pulled) {
    if (v.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap r = v.toMap();
    if (const auto uid = text(r, "uid"); uid && !uid->isEmpty()) byUid.insert(*uid, r);
  }
  // Ids that the list already has, whether or not the pull mentions them; the second loop adds
  // only ids outside this set.
  QSet<QString> seen;
  QStringList conflicts;
  long renamed = 0, added = 0;
  auto& list = _app.list()._listData._rows;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!hasEventDataId(list[i])) continue;
    const QString uid = std_to_ns(list[i][size_t(OrvantaGridColumn::UID)]);
    seen.insert(uid);
    const auto it = byUid.constFind(uid);
    if (it == byUid.constEnd()) continue;
    if (const auto section = text(*it, "section")) {
      if (list[i].size() < kOrvantaGridColumnCount) list[i].resize(kOrvantaGridColumnCount);
      list[i][size_t(OrvantaGridColumn::Section)] = ns_to_std(*section);
    }
    const QString newName = text(*it, "folder").value_or(QString()).trimmed();
    const QString curName = name(list[i]);
    // With "Hall 1" stored and "Hall 2" pulled, a row called "Hall 1" is renamed, while one called
    // "Lobby" is left. A row whose id has no stored name is left too.
    const auto before = orvanta_variant_text(known.value(uid));
    // Only a row still carrying the service's previous name follows a
    // change: a name changed on this Mac stays.
    if (newName.isEmpty() || newName == curName || !before || *before == newName || *before != curName) continue;
    // The row itself is not compared, so a change of capitals alone, from "hall 1" to "Hall 1", is
    // not a clash.
    bool taken = false;
    for (size_t j = 0; j < list.size() && !taken; ++j)
      taken = j != i && !list[j].empty() && name(list[j]).toLower() == newName.toLower();
    if (taken) {
      conflicts << newName;
      continue;
    }
    orvanta_field_logf("[Orvanta][LINEUP] Orvanta Media renamed “{}” to “{}” ({})", curName.toStdString(),
                       newName.toStdString(), uid.toStdString());
    _app.photoOps().performInlineRenameOfRow(long(i), newName, -1);
    ++renamed;
  }
  for (const QVariant& v : pulled) {
    // An entry that is not a map becomes an empty one and is dropped below for its missing id.
    const QVariantMap r = v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
    const QString uid = text(r, "uid").value_or(QString());
    const QString folder = text(r, "folder").value_or(QString());
    // An id that is stored but not in the list is not added, so a row removed here does not come
    // back with each update. With nothing stored there is no telling new from removed, and no row
    // is added.
    if (uid.isEmpty() || folder.isEmpty() || seen.contains(uid) || known.isEmpty() || known.contains(uid)) continue;
    list.push_back(rowWithEventData(folder, r));
    // Stops a second entry with the same id in this pull from adding another row.
    seen.insert(uid);
    ++added;
  }
  // The pulled names become the ones the next merge compares with.
  rememberServerNames(pulled);

  OrvantaMainWindow* w = _app.shell().mainWindow();
  // Sections may still have changed, so the filter runs again, but the status line keeps its text.
  if (renamed == 0 && added == 0 && conflicts.isEmpty()) {
    if (w) w->applySearchFilter();
    return;
  }
  _app.list().saveList();
  _app.filing().syncCapturedCountsFromDisk();
  if (w) w->applySearchFilter();
  _app.shell().updateControls();
  QStringList parts;
  if (renamed) parts << QStringLiteral("%1 renamed").arg(renamed);
  if (added) parts << QStringLiteral("%1 added").arg(added);
  // Only the first clash is named, and one clash is enough to turn the status into a warning.
  if (!conflicts.isEmpty())
    parts << QStringLiteral("not renamed — “%1” is already in the list (use List ▸ Rename to merge)").arg(conflicts[0]);
  setStatus(QStringLiteral("Orvanta Media updated the lineup: ") + parts.join(QStringLiteral(" · ")),
            conflicts.isEmpty() ? QStringLiteral("good") : QStringLiteral("warn"));
}
