// An album's Event Data: the kept copy on this Mac (line-ups, their rows and
// the pre-order names), its preload, the line-up choice, the pulls of a list
// for the shoot list and the record of every delivered list.
#include <QApplication>
#include <QComboBox>
#include <QSet>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <chrono>

#include "base/field_log.h"
#include "base/qt/qt_values.h"
#include "kit/alerts.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "online/account/online_controller.h"
#include "online/account/plist_file.h"
#include "platform/dispatch/dispatch.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "base/qt/qt_text.h"

namespace {

// saveKeptEntry enforces this after each insert, dropping the entries with the earliest "savedAt".
constexpr int kMaxKeptAlbums = 12;
// Limit for the fingerprints in the preferences; eventDataPulled trims those in key order, not by
// age.
constexpr int kMaxPulledAlbums = 24;

const QString kKeptCopy = orvantaLinuxWords(QStringLiteral("the copy kept on this Mac"));
// Given as the source instead of kKeptCopy when the line-up request is answered with 410.
const QString kKeptCopyEnded = orvantaLinuxWords(QStringLiteral(
    "the copy kept on this Mac (Orvanta Media says this event has ended; move the event date to pull it fresh)"));

QString plural(qsizetype n) { return n == 1 ? QString() : QStringLiteral("s"); }

// A number, or a text holding a decimal integer; 0 otherwise.
int64_t jsonInteger(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return int64_t(v.get<uint64_t>());
  // The fraction is cut off towards zero, so 3.9 gives 3.
  if (v.is_number_float()) return int64_t(v.get<double>());
  if (v.is_string()) {
    bool ok = false;
    // The whole trimmed text must be a number: " 12 " gives 12, while "12a" fails and gives 0.
    const qlonglong n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    return ok ? n : 0;
  }
  return 0;
}

// A missing key, a value that is not text and a non-object all give an empty string. The tests
// come before o[key] because reading an absent key of a const json object is undefined.
QString jsonText(const nlohmann::json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_string()) return {};
  return QString::fromStdString(o[key].get<std::string>());
}

// The album's address on the service; the id goes in as one path segment.
std::string albumUrl(const std::string& apiBase, const QString& albumId) {
  return apiBase + "/albums/" + orvanta::online::url_component_encode(albumId.toStdString());
}

// The last argument turns exceptions off: a malformed or empty body gives a discarded value, for
// which is_object() is false. Callers therefore test is_object() before they look inside.
nlohmann::json parsed(const std::string& body) {
  return nlohmann::json::parse(body, nullptr, false);
}

// The rows' folders, in order.
QStringList foldersOf(const QVariantList& rows) {
  QStringList names;
  for (const QVariant& r : rows) names << r.toMap().value(QStringLiteral("folder")).toString();
  return names;
}

QVariantList toList(const QStringList& l) {
  QVariantList out;
  for (const QString& s : l) out << s;
  return out;
}

// Milliseconds, cut to a whole number: 1700000000.25 s becomes 1700000000250. Used for "savedAt"
// and for the "&_=" part of the request addresses.
int64_t nowMs(double wallSeconds) { return int64_t(wallSeconds * 1000); }

}  // namespace

// ---------------------------------------------------------------- helpers

QVariantList orvanta_clean_rows(const nlohmann::json& value) {
  // An entry counts only if it has a folder that is not blank; a missing uid or section becomes
  // empty text. Order and duplicates are kept. An empty result means there was nothing usable, and
  // callers take it as having no rows.
  QVariantList rows;
  if (!value.is_array()) return rows;
  for (const auto& e : value) {
    if (!e.is_object()) continue;
    const QString folder = jsonText(e, "folder").trimmed();
    if (folder.isEmpty()) continue;
    rows << QVariantMap{{QStringLiteral("folder"), folder},
                        {QStringLiteral("uid"), jsonText(e, "uid")},
                        {QStringLiteral("section"), jsonText(e, "section")}};
  }
  return rows;
}

// A digest that ignores order, letter case and surrounding spaces: "Bo", "anna " and "Anna", "bo"
// both become "anna\nbo" before hashing. Duplicates do count, so a name listed twice changes the
// result. Stored fingerprints are compared with fresh ones, so a change to this normalising makes
// lists already pulled look new.
QString orvanta_names_fingerprint(const QVariantList& names) {
  std::vector<QByteArray> texts;
  for (const QVariant& n : names) {
    if (n.typeId() != QMetaType::QString || n.toString().isEmpty()) continue;
    texts.push_back(n.toString().toLower().trimmed().toUtf8());
  }
  std::sort(texts.begin(), texts.end());  // UTF-8 bytes sort in code-point order
  QByteArray joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The separator keeps "ab", "c" apart from "a", "bc", which would otherwise join to the same
    // bytes.
    if (i) joined += '\n';
    joined += texts[i];
  }
  return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex());
}

// The word says which record is meant and the environment keeps accounts of different services
// apart: "Pulled" with "x" gives "OrvantaEventDataPulled-x".
QString orvanta_event_data_key(const std::string& envId, const QString& word) {
  return QStringLiteral("OrvantaEventData%1-%2").arg(word, QString::fromStdString(envId));
}

// ---------------------------------------------------------------- background work

void OrvantaOnlineController::runInBackground(orvanta::QoS qos, std::function<void()> work) {
  // The group is held by a copy of the shared pointer, so leave() still has its object if the
  // controller goes away while the work runs. enter() comes before the dispatch, so a waiter also
  // counts work that has not started yet.
  std::shared_ptr<orvanta::Group> group = _backgroundWork;
  group->enter();
  orvanta::globalAsync(qos, [group, work = std::move(work)] {
    work();
    group->leave();
  });
}

// ---------------------------------------------------------------- the line-up choice

QString OrvantaOnlineController::stageLineupKey() const {
  // One choice for each environment and album. The key follows the album selected at the moment of
  // the call, so code that reads and later writes the choice must not let the selection change in
  // between.
  return QStringLiteral("OrvantaStageLineup.%1.%2").arg(QString::fromStdString(_env.env_id), _selectedAlbumId);
}

int64_t OrvantaOnlineController::stageLineupId() const {
  // No stored choice, or one that is not an integer, reads as 0, which means that no line-up was
  // chosen.
  return orvanta_variant_integer(prefs().objectForKey(stageLineupKey())).value_or(0);
}

QString OrvantaOnlineController::stageLineupQuery() const {
  const int64_t id = stageLineupId();
  // Without a choice the parameter is left out altogether, which leaves it to the service which
  // line-up it answers with.
  return id > 0 ? QStringLiteral("&lineup=%1").arg(id) : QString();
}

// ---------------------------------------------------------------- the kept copy

bool OrvantaOnlineController::lineupGet(const std::string& url, const std::string& token, int* status,
                                        std::string* body) {
  // Cleared before the request, because callers read 0 as "no answer came" and any other value as
  // the service's own reply. They go by the status and not by the returned bool.
  if (status) *status = 0;
  return orvanta::online::authed_get(url, token, status, body, nullptr, orvanta::online::kListAnswerLimit);
}

QString OrvantaOnlineController::lineupCachePath() const {
  const std::string folder = orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline";
  // The folder is made on each call, so a write to the returned path has a directory to go into.
  orvanta::folders::makePath(folder);
  return QString::fromStdString(folder + "/lineups-" + _env.env_id + ".plist");
}

namespace {

// Background work reads and writes the kept file by its path alone: it never
// touches the controller, which may be gone by then.
QVariantMap readKept(const QString& path) {
  // A missing file, an unreadable one or a root that is not a map all read as an empty map, so the
  // next save simply starts a new file.
  const auto root = orvanta_read_plist(path);
  return root && root->typeId() == QMetaType::QVariantMap ? root->toMap() : QVariantMap();
}

// Tells "nothing kept for this album" (nullopt) from an entry that lacks some parts. Callers that
// only want single fields turn nullopt into an empty map.
std::optional<QVariantMap> keptEntryAt(const QString& path, const QString& albumId) {
  const QVariant entry = readKept(path).value(albumId);
  if (entry.typeId() != QMetaType::QVariantMap) return std::nullopt;
  return entry.toMap();
}

// Reads the whole file, replaces one album's entry and writes everything back. The lock must span
// all three steps: two saves at once would otherwise both start from the same old file, and the
// later write would lose the other's album. patchKeptRows takes the same lock.
void saveKeptEntry(const QString& path, std::mutex& objectLock, const QVariantMap& entry, const QString& albumId) {
  if (albumId.isEmpty()) return;
  std::lock_guard<std::mutex> lock(objectLock);
  QVariantMap all = readKept(path);
  all.insert(albumId, entry);
  // A loop, because a file written under a higher limit can be more than one entry over. With 12
  // albums kept, a thirteenth makes 13 and one goes. The entry just inserted has no protection
  // here: it goes too if its date is the earliest.
  while (all.size() > kMaxKeptAlbums) {
    // The strictly earliest "savedAt" goes; an entry without one counts as earliest.
    QString oldest;
    QDateTime oldestAt;
    bool picked = false;
    for (auto it = all.begin(); it != all.end(); ++it) {
      const QVariant at = it.value().toMap().value(QStringLiteral("savedAt"));
      const QDateTime when = at.typeId() == QMetaType::QDateTime ? at.toDateTime() : QDateTime();
      // The first entry is taken unconditionally. Once an undated entry is picked, oldestAt is
      // invalid and nothing can replace it: with 3 May, no date, 1 May, the second one goes.
      const bool earlier = !picked || (oldestAt.isValid() && (!when.isValid() || when < oldestAt));
      if (earlier) {
        oldest = it.key();
        oldestAt = when;
        picked = true;
      }
    }
    all.remove(oldest);
  }
  orvanta_write_plist(path, all);
}

}  // namespace

std::optional<QVariantMap> OrvantaOnlineController::cachedLineupsForAlbum(const QString& albumId) const {
  return keptEntryAt(lineupCachePath(), albumId);
}

// True means a full preload is due: nothing is kept, the entry has no date, or it is more than 600
// seconds old. At exactly 600 seconds it still counts as fresh.
bool OrvantaOnlineController::keptLineupsStaleForAlbum(const QString& albumId) const {
  const auto kept = cachedLineupsForAlbum(albumId);
  if (!kept) return true;
  const QVariant saved = kept->value(QStringLiteral("savedAt"));
  if (saved.typeId() != QMetaType::QDateTime) return true;
  const double age = wallNow() - double(saved.toDateTime().toMSecsSinceEpoch()) / 1000.0;
  return age > 600;
}

void OrvantaOnlineController::saveCachedLineups(const QVariantMap& entry, const QString& albumId) {
  saveKeptEntry(lineupCachePath(), *_objectLock, entry, albumId);
}

void OrvantaOnlineController::preloadLineupsForSelectedAlbum() { preloadLineupsForSelectedAlbumThen({}); }

void OrvantaOnlineController::preloadLineupsForSelectedAlbumThen(
    std::function<void(std::optional<QVariantMap>)> completion) {
  // Here the completion runs at once, inside this call; on the other paths it comes later through
  // the main queue. In both cases nullopt means that nothing new was kept.
  if (!_signedIn || _tokens.access_token.empty() || _selectedAlbumId.isEmpty()) {
    if (completion) completion(std::nullopt);
    return;
  }
  // Album, name, token, path and lock are copied before the work starts, so a switch of album or
  // account meanwhile cannot mix two albums in one entry.
  const QString albumId = _selectedAlbumId;
  const QString name = selectedAlbumName();
  const std::string base = albumUrl(_env.api_base_url, albumId);
  const std::string env = _env.env_id;
  const std::string token = _tokens.access_token;
  const int64_t startedMs = nowMs(wallNow());
  // The changing number makes each address new, so a cache on the way cannot answer with an older
  // copy.
  const std::string breaker = "&_=" + std::to_string(startedMs);
  const QString path = lineupCachePath();
  const std::shared_ptr<std::mutex> objectLock = _objectLock;
  // Expires with the controller. It is tested on the main queue before any member is used.
  std::weak_ptr<int> alive = _alive;
  runInBackground(orvanta::QoS::Utility, [=, this] {
    const auto started = std::chrono::steady_clock::now();
    // Read before the first request, as the fallback for each part the service does not deliver.
    const QVariantMap kept = keptEntryAt(path, albumId).value_or(QVariantMap());
    const QVariant keptRowsValue = kept.value(QStringLiteral("rows"));
    const QVariantMap oldRows =
        keptRowsValue.typeId() == QMetaType::QVariantMap ? keptRowsValue.toMap() : QVariantMap();
    // "savedAt" is the time the preload began, not when it finished, so a slow one does not make
    // the data look younger than it is.
    QVariantMap entry{{QStringLiteral("album"), name},
                      {QStringLiteral("savedAt"), QDateTime::fromMSecsSinceEpoch(startedMs, Qt::UTC)}};
    QVariantList lineups;
    QVariantMap rows;
    int refusal = 0;

    int status = 0;
    std::string body;
    lineupGet(base + "/lineups?env=" + env + breaker, token, &status, &body);
    if (status == 200) {
      const auto j = parsed(body);
      if (j.is_object() && j.contains("lineups") && j["lineups"].is_array())
        for (const auto& l : j["lineups"]) {
          if (!l.is_object()) continue;
          // A line-up without a name still gets a label, and one without an id gets 0, since
          // value() then yields a null that jsonInteger turns into 0.
          const QString lname = l.contains("name") && l["name"].is_string() ? jsonText(l, "name") : QString("Lineup");
          lineups << QVariantMap{{QStringLiteral("id"), qlonglong(jsonInteger(l.value("id", nlohmann::json())))},
                                 {QStringLiteral("name"), lname},
                                 {QStringLiteral("count"), qlonglong(jsonInteger(l.value("count", nlohmann::json())))}};
        }
    } else if (status == 0) {
      // No answer to the first request ends the preload: nothing is written, the kept entry stays
      // with its old date, and eventDataKept is not called.
      if (completion)
        orvanta::mainAsync([alive, completion] {
          if (!alive.expired()) completion(std::nullopt);
        });
      return;
    } else {
      // Refused: the kept line-ups are used again, so their rows are still asked for below. Only
      // the first refused status is remembered, for the one log line at the end.
      refusal = status;
      const QVariant keptLineups = kept.value(QStringLiteral("lineups"));
      if (keptLineups.typeId() == QMetaType::QVariantList) lineups = keptLineups.toList();
    }

    std::vector<int64_t> ids;
    for (const QVariant& l : lineups) ids.push_back(l.toMap().value(QStringLiteral("id")).toLongLong());
    // An album without line-ups still has one list, asked for without a "lineup" parameter and
    // kept under the key "0". The pull and patchKeptRows look for it under that same key.
    if (ids.empty()) ids.push_back(0);
    for (const int64_t id : ids) {
      std::string url = base + "/lineup?env=" + env + breaker;
      if (id >= 1) url += "&lineup=" + std::to_string(id);
      const QString key = QString::number(id);
      status = 0;
      body.clear();
      lineupGet(url, token, &status, &body);
      if (status == 200) {
        const auto j = parsed(body);
        const QVariantList cleaned = j.is_object() ? orvanta_clean_rows(j.value("rows", nlohmann::json())) : QVariantList();
        // A 200 without usable rows leaves the key out, so the rows kept earlier for this line-up
        // disappear. That is the service's answer, unlike the failure below, where the old rows
        // are carried over.
        if (!cleaned.isEmpty()) rows.insert(key, cleaned);
      } else {
        // A lost connection has status 0 and leaves refusal at 0, so it is not logged as a
        // refusal.
        if (refusal == 0) refusal = status;
        const QVariant old = oldRows.value(key);
        if (old.typeId() == QMetaType::QVariantList && !old.toList().isEmpty()) rows.insert(key, old);
      }
    }

    status = 0;
    body.clear();
    lineupGet(base + "/preorder-list?env=" + env + breaker, token, &status, &body);
    if (status == 200) {
      QVariantList names;
      const auto j = parsed(body);
      if (j.is_object() && j.contains("names") && j["names"].is_array())
        for (const auto& n : j["names"])
          if (n.is_string() && !n.get<std::string>().empty()) names << QString::fromStdString(n.get<std::string>());
      // Set even when the list is empty, so names taken off the service also leave the kept copy.
      entry.insert(QStringLiteral("names"), names);
    } else if (kept.value(QStringLiteral("names")).typeId() == QMetaType::QVariantList) {
      // Not answered with 200: the names kept earlier stay in the entry.
      entry.insert(QStringLiteral("names"), kept.value(QStringLiteral("names")));
      if (refusal == 0) refusal = status;
    }

    if (refusal != 0)
      orvanta_field_logf(
          "[Orvanta][LIST] Orvanta Media refused part of \"{}\"'s Event Data (HTTP {}): that part of the kept copy "
          "stays as it was",
          name.toStdString(), refusal);
    entry.insert(QStringLiteral("lineups"), lineups);
    entry.insert(QStringLiteral("rows"), rows);
    // Saved from the background with the copied path and lock, so the result is kept even when the
    // controller is already gone. It comes before the main-queue step, so whoever is told there
    // finds the file up to date.
    saveKeptEntry(path, *objectLock, entry, albumId);
    orvanta::mainAsync([this, alive, entry, albumId, completion] {
      if (alive.expired()) return;
      // This may put up the offer alert and wait for its answer, so the completion below can run a
      // good deal later.
      eventDataKept(entry, albumId);
      if (completion) completion(entry);
    });
    qsizetype rowCount = 0;
    for (const QVariant& r : rows) rowCount += r.toList().size();
    // With no line-ups named, the single list under "0" counts as one, to match the one request
    // made for it.
    const qsizetype lineupCount = lineups.isEmpty() ? 1 : lineups.size();
    const qsizetype nameCount = entry.value(QStringLiteral("names")).toList().size();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    orvanta_field_logf("[Orvanta][LIST] kept on this Mac for \"{}\": {} lineup{}, {} row{}, {} pre-order name{} ({:.0f} ms)",
                       name.toStdString(), lineupCount, plural(lineupCount).toStdString(), rowCount,
                       plural(rowCount).toStdString(), nameCount, plural(nameCount).toStdString(), ms);
  });
}


// ---------------------------------------------------------------- the lists of a kept entry

QList<QStringList> OrvantaOnlineController::eventDataListsIn(const QVariantMap& kept) const {
  // One list of folders for each kept line-up that has any. The pre-order names form a list only
  // when no line-up gave one, so the two are never mixed.
  QList<QStringList> lists;
  const QVariant rows = kept.value(QStringLiteral("rows"));
  if (rows.typeId() == QMetaType::QVariantMap) {
    // The keys are texts, so "10" comes before "9".
    const QVariantMap byLineup = rows.toMap();  // in key order
    for (const QVariant& value : byLineup) {
      if (value.typeId() != QMetaType::QVariantList) continue;
      QStringList folders;
      for (const QVariant& row : value.toList()) {
        if (row.typeId() != QMetaType::QVariantMap) continue;
        const QVariant folder = row.toMap().value(QStringLiteral("folder"));
        if (folder.typeId() == QMetaType::QString) folders << folder.toString();
      }
      // An empty list must not get in: it would keep the names below from being used, and
      // eventDataAlreadyHere would find all of its zero names on screen.
      if (!folders.isEmpty()) lists << folders;
    }
  }
  const QVariant names = kept.value(QStringLiteral("names"));
  if (lists.isEmpty() && names.typeId() == QMetaType::QVariantList && !names.toList().isEmpty()) {
    QStringList all;
    for (const QVariant& n : names.toList()) all << n.toString();
    lists << all;
  }
  return lists;
}

// ---------------------------------------------------------------- pulls

void OrvantaOnlineController::pullPreorderList() {
  // Nothing can be asked for without a sign-in and an album; pullPreorderListChosen tells the user
  // which of the two is lacking.
  if (_selectedAlbumId.isEmpty() || !_signedIn) {
    pullPreorderListChosen();
    return;
  }
  // A venue hub serves no album in this build, so the service is asked.
  pullFromOrvantaMedia();
}

// Asks for the line-ups first, lets the user choose if there are several, then goes on to
// pullPreorderListChosen, which fetches the rows of the choice.
void OrvantaOnlineController::pullFromOrvantaMedia() {
  if (!_signedIn || _tokens.access_token.empty() || _selectedAlbumId.isEmpty()) {
    pullPreorderListChosen();
    return;
  }
  const QString albumId = _selectedAlbumId;
  const std::string url = albumUrl(_env.api_base_url, albumId) + "/lineups?env=" + _env.env_id +
                          "&_=" + std::to_string(nowMs(wallNow()));
  const std::string token = _tokens.access_token;
  std::weak_ptr<int> alive = _alive;
  runInBackground(orvanta::QoS::UserInitiated, [=, this] {
    int status = 0;
    std::string body;
    lineupGet(url, token, &status, &body);
    // Unset means no answer came, and the kept line-ups are used instead. Any status, a refusal
    // included, sets it, and it stays empty unless a 200 lists line-ups.
    std::optional<QVariantList> answered;
    if (status != 0) {
      answered = QVariantList();
      const auto j = parsed(body);
      if (status == 200 && j.is_object() && j.contains("lineups") && j["lineups"].is_array())
        for (const auto& l : j["lineups"]) {
          if (!l.is_object()) {
            // An entry that is not an object still takes a place, so it counts towards the number
            // of line-ups; chooseLineupFrom leaves it out of the menu.
            answered->append(QVariant());
            continue;
          }
          QVariantMap m;
          // Absent fields stay absent here; chooseLineupFrom fills in "Lineup" or 0 when it builds
          // the menu.
          if (l.contains("id")) m.insert(QStringLiteral("id"), qlonglong(jsonInteger(l["id"])));
          if (l.contains("name") && l["name"].is_string()) m.insert(QStringLiteral("name"), jsonText(l, "name"));
          if (l.contains("count")) m.insert(QStringLiteral("count"), qlonglong(jsonInteger(l["count"])));
          answered->append(m);
        }
    }
    orvanta::mainAsync([=, this] {
      // If another album was selected while the request ran, the pull ends here without a
      // question, because the line-ups belong to the former one.
      if (alive.expired() || _selectedAlbumId != albumId) return;
      QVariantList list;
      if (answered) {
        list = *answered;
      } else if (const auto kept = cachedLineupsForAlbum(albumId)) {
        list = kept->value(QStringLiteral("lineups")).toList();
      }
      chooseLineupFrom(list, [this] { pullPreorderListChosen(); });
    });
  });
}

void OrvantaOnlineController::chooseLineupFrom(const QVariantList& lineups, std::function<void()> continuation) {
  // With one line-up or none there is nothing to ask. The stored choice is removed, so an id left
  // from a time with several line-ups is not sent any more.
  if (lineups.size() <= 1) {
    prefs().removeObjectForKey(stageLineupKey());
    if (continuation) continuation();
    return;
  }
  const int64_t current = stageLineupId();
  QComboBox choices;
  choices.setFixedSize(300, 26);
  int selected = 0;
  for (const QVariant& l : lineups) {
    if (l.typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = l.toMap();
    const QString name = m.value(QStringLiteral("name")).typeId() == QMetaType::QString
                             ? m.value(QStringLiteral("name")).toString()
                             : QStringLiteral("Lineup");
    const qlonglong count = orvanta_variant_integer(m.value(QStringLiteral("count"))).value_or(0);
    const qlonglong id = orvanta_variant_integer(m.value(QStringLiteral("id"))).value_or(0);
    // Read before addItem, count() is the index this item is about to get: for the third one it is
    // 2. If the stored choice is no longer listed, the first item stays selected.
    if (id == current) selected = choices.count();
    choices.addItem(QStringLiteral("%1 · %2 entries").arg(name).arg(count), id);
  }
  choices.setCurrentIndex(selected);
  const QString album = selectedAlbumName().isEmpty() ? QStringLiteral("This event") : selectedAlbumName();
  OrvantaAlertRequest r;
  r.message = QStringLiteral("Which lineup?");
  r.informative =
      QStringLiteral("“%1” has %2 lineups on Orvanta Media. The list and Follow Veriz Arad use the one you choose.")
          .arg(album)
          .arg(lineups.size());
  r.buttons = {QStringLiteral("Pull List"), QStringLiteral("Cancel")};
  r.escapeIndex = 1;
  // The box is a local object lent to the alert, so it must outlive run(); it is read again once
  // run() has returned.
  r.accessory = &choices;
  // 1000 stands for the first button, "Pull List". On any other answer the stored choice stays and
  // the continuation does not run, so no pull follows.
  if (OrvantaAlerts::run(r) != 1000) return;
  const qlonglong chosen = choices.currentData().toLongLong();
  // Only a real change resets the stage. The new id is stored first, so whatever asks for
  // stageLineupId or stageLineupQuery during the restart gets the new line-up and not the former
  // one.
  if (chosen != current) {
    prefs().setInteger(stageLineupKey(), chosen);
    _stageVersion = -1;
    _stageContentVersion = -1;
    _stageOnNow.reset();
    restartStageSocket(QStringLiteral("another lineup"));
  }
  if (continuation) continuation();
}

// Tries its sources in order: the rows of the chosen line-up, the kept rows if that was refused,
// the album's pre-order names, and, if the service did not answer, the kept rows and then the kept
// names. It ends in deliverPulledList or listPullFailed, or silently if the album changed or the
// controller is gone.
void OrvantaOnlineController::pullPreorderListChosen() {
  if (!_signedIn) {
    listPullFailed(QStringLiteral("Sign in to Orvanta Media first — the list comes from the album you upload to."));
    return;
  }
  if (_selectedAlbumId.isEmpty()) {
    listPullFailed(QStringLiteral("Choose an album in Orvanta Media settings first — the list belongs to an album."));
    return;
  }
  const QString albumId = _selectedAlbumId;
  const std::string token = _tokens.access_token;
  // Read now and copied, so the address and the kept rows looked up later refer to the same
  // line-up.
  const int64_t chosen = stageLineupId();
  const std::string base = albumUrl(_env.api_base_url, albumId);
  const std::string breaker = "&_=" + std::to_string(nowMs(wallNow()));
  const std::string lineupUrl = base + "/lineup?env=" + _env.env_id + breaker + stageLineupQuery().toStdString();
  const std::string preorderUrl = base + "/preorder-list?env=" + _env.env_id + breaker;
  const QString path = lineupCachePath();
  std::weak_ptr<int> alive = _alive;
  runInBackground(orvanta::QoS::UserInitiated, [=, this] {
    // The kept rows of the chosen line-up, else (none chosen) the first kept.
    auto keptRows = [&]() -> QVariantList {
      const QVariantMap kept = keptEntryAt(path, albumId).value_or(QVariantMap());
      const QVariantMap rows = kept.value(QStringLiteral("rows")).toMap();
      QVariantList found = rows.value(chosen > 0 ? QString::number(chosen) : QStringLiteral("0")).toList();
      // Another line-up's rows may stand in only when none was chosen. For a chosen one that is
      // not kept the result stays empty, as its user would otherwise get the wrong names.
      if (found.isEmpty() && chosen <= 0 && !rows.isEmpty()) found = rows.first().toList();
      return found;
    };
    // Copies everything it hands to the main queue, since the background call has usually ended by
    // then. It tests only that the controller still exists; deliverPulledList itself checks the
    // album.
    auto deliver = [=, this](QVariantList rows, QStringList names, QString source, bool withRows) {
      orvanta::mainAsync([=, this] {
        if (alive.expired()) return;
        deliverPulledList(names, withRows ? std::optional<QVariantList>(rows) : std::nullopt, source, albumId);
      });
    };
    int status = 0;
    std::string body;
    lineupGet(lineupUrl, token, &status, &body);
    if (status == 200) {
      const auto j = parsed(body);
      const QVariantList rows = j.is_object() ? orvanta_clean_rows(j.value("rows", nlohmann::json())) : QVariantList();
      // A 200 without usable rows falls through to the pre-order names, since an album can have
      // names and no line-up.
      if (!rows.isEmpty()) return deliver(rows, foldersOf(rows), QStringLiteral("Orvanta Media"), true);
    } else if (status != 0) {
      const QVariantList kept = keptRows();
      // A refusal with kept rows ends here, without asking for the pre-order names. Without any,
      // the names are asked for next.
      if (!kept.isEmpty()) {
        orvanta_field_logf("[Orvanta][LIST] Orvanta Media refused the lineup (HTTP {}): using the kept copy", status);
        return deliver(kept, foldersOf(kept), status == 410 ? kKeptCopyEnded : kKeptCopy, true);
      }
    }
    int preStatus = 0;
    std::string preBody;
    // Skipped when the first request got no answer. preStatus then stays 0, which below means
    // "offline", just as when this second request itself gets no answer.
    if (status != 0) lineupGet(preorderUrl, token, &preStatus, &preBody);
    // The kept file is read here, still in the background, so the main queue only has to deliver
    // the result.
    const QVariantList kept = preStatus == 0 ? keptRows() : QVariantList();
    const QVariantList keptNames =
        preStatus == 0 ? keptEntryAt(path, albumId).value_or(QVariantMap()).value(QStringLiteral("names")).toList()
                       : QVariantList();
    orvanta::mainAsync([=, this] {
      if (alive.expired() || _selectedAlbumId != albumId) return;
      // From here the pre-order answer decides: a refusal is reported with its reason, a 200 must
      // hold names, and 0 turns to what was kept.
      if (preStatus == 403) {
        listPullFailed(QStringLiteral("This code cannot read that album's pre-loaded list. Ask the studio for access."));
      } else if (preStatus == 410) {
        listPullFailed(QStringLiteral("This event has ended on Orvanta Media, so its lineup is no longer available. The "
                                      "studio can move the event date on the album to use it again."));
      } else if (preStatus == 200) {
        const auto j = parsed(preBody);
        if (!j.is_object() || !j.contains("names") || !j["names"].is_array()) {
          listPullFailed(QStringLiteral("Orvanta Media sent something this build could not read."));
          return;
        }
        QStringList names;
        for (const auto& n : j["names"])
          if (n.is_string()) {
            // Blank names are dropped, so a list of nothing but spaces is reported as having no
            // names.
            const QString t = QString::fromStdString(n.get<std::string>()).trimmed();
            if (!t.isEmpty()) names << t;
          }
        if (names.isEmpty())
          listPullFailed(QStringLiteral("That album has no pre-loaded list yet. Add the names on the website first."));
        else
          deliverPulledList(names, std::nullopt, QStringLiteral("Orvanta Media"), albumId);
      } else if (preStatus != 0) {
        listPullFailed(QStringLiteral("Orvanta Media refused the request (%1).").arg(preStatus));
      } else if (!kept.isEmpty()) {
        // Rows go first because they carry uid and section as well; the names are just their
        // folders.
        deliverPulledList(foldersOf(kept), kept, kKeptCopy, albumId);
      } else if (!keptNames.isEmpty()) {
        QStringList names;
        for (const QVariant& n : keptNames) names << n.toString();
        deliverPulledList(names, std::nullopt, kKeptCopy, albumId);
      } else {
        listPullFailed(orvantaLinuxWords(QStringLiteral(
            "Couldn't reach Orvanta Media, and this album's list was not kept on this Mac yet — connect to the "
            "internet (or the venue WiFi with Orvanta Live) and try again.")));
      }
    });
  });
}

void OrvantaOnlineController::listPullFailed(const QString& message) {
  // Cleared on failure too, or the next ordinary pull would be announced as a refresh.
  _refreshPullPending = false;
  OrvantaAlertRequest r;
  r.message = QStringLiteral("Couldn't get the list");
  r.informative = message;
  r.buttons = {QStringLiteral("OK")};
  OrvantaAlerts::run(r);
}

// ---------------------------------------------------------------- delivery and its record

void OrvantaOnlineController::deliverPulledList(const QStringList& names, const std::optional<QVariantList>& rows,
                                                const QString& source, const QString& albumId) {
  // The one album check for lists that come straight from the line-up request: a list that arrives
  // after a switch is dropped, neither recorded nor announced.
  if (albumId != _selectedAlbumId) return;
  QVariantMap payload{{QStringLiteral("names"), toList(names)},
                      {QStringLiteral("album"), selectedAlbumName()},
                      {QStringLiteral("source"), source}};
  // "rows" is left out when only names are known, so a listener can tell the two kinds of list
  // apart.
  if (rows) payload.insert(QStringLiteral("rows"), *rows);
  // The mark is good for one delivery, so it is cleared as soon as it has been passed on.
  if (_refreshPullPending) {
    payload.insert(QStringLiteral("refresh"), true);
    _refreshPullPending = false;
  }
  orvanta_field_logf("[Orvanta][LIST] pulled {} name{} from {}{}", names.size(), plural(names.size()).toStdString(),
                     source.toStdString(), payload.contains(QStringLiteral("refresh")) ? " (a refresh)" : "");
  // Recorded before the notice goes out, so a listener that looks finds the list already noted and
  // a waiting offer for this album withdrawn.
  eventDataPulled(names, albumId);
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineListPulled"), payload);
}

void OrvantaOnlineController::eventDataPulled(const QStringList& names, const QString& albumId) {
  if (albumId.isEmpty()) return;
  const QString key = orvanta_event_data_key(_env.env_id, QStringLiteral("Pulled"));
  QVariantMap pulled = prefs().dictionaryForKey(key);
  // Only the fingerprint of the latest delivery is kept for each album. refreshDecide and
  // eventDataAlreadyHere compare it with the lists of the service.
  pulled.insert(albumId, orvanta_names_fingerprint(toList(names)));
  // Trimmed among the others: the album just stored always stays.
  while (pulled.size() > kMaxPulledAlbums) {
    // The smallest album id goes first, unless it is the one just stored, in which case the next
    // goes. Above 24 entries there is always a next one, so the step forward cannot reach the end.
    auto it = pulled.begin();
    if (it.key() == albumId) ++it;
    pulled.erase(it);
  }
  prefs().setDictionary(key, pulled);
  const QString notNow = orvanta_event_data_key(_env.env_id, QStringLiteral("NotNow"));
  // Pulling the list settles an earlier Not Now for the same album.
  if (orvanta_variant_text(prefs().objectForKey(notNow)).value_or(QString()) == albumId)
    prefs().removeObjectForKey(notNow);
  if (_eventDataOfferAlbum == albumId) {
    _eventDataOfferAlbum.reset();
    _eventDataOfferEntry.reset();
  }
}

// ---------------------------------------------------------------- refresh

void OrvantaOnlineController::refreshDoneSaying(const QString& message, const QString& kind, bool pulling) {
  // "pulling" is true when a pull follows this message and false when the refresh ends with it.
  OrvantaNotificationCenter::defaultCenter().post(
      QStringLiteral("OrvantaOnlineRefreshDone"),
      {{QStringLiteral("message"), message},
       {QStringLiteral("kind"), kind.isEmpty() ? QStringLiteral("neutral") : kind},
       {QStringLiteral("pulling"), pulling}});
}

// Runs in three stages: the account and album list again, then a preload of the Event Data, then
// refreshDecide, which compares and pulls only if needed. Each stage starts from the completion of
// the one before.
void OrvantaOnlineController::refreshFromOrvantaMedia() {
  if (!_signedIn || _tokens.access_token.empty() || _selectedAlbumId.isEmpty()) {
    refreshDoneSaying(
        QStringLiteral("Sign in to Orvanta Media and choose an album first — the list comes from the album you upload to."),
        QStringLiteral("neutral"), false);
    return;
  }
  const QString albumId = _selectedAlbumId;
  const QString name = selectedAlbumName();
  orvanta_field_logf("[Orvanta][LIST] refresh: \"{}\" — the album list, its Event Data and its Veriz Arad state again",
                     name.toStdString());
  // Up only while the account fetch runs. It is lowered before this refresh starts its own
  // preload.
  _refreshSkipsAutoPreload = true;
  std::weak_ptr<int> alive = _alive;
  fetchAccountAndAlbumsAllowingFirstPick(false, [this, alive, albumId, name] {
    if (alive.expired()) return;
    _refreshSkipsAutoPreload = false;
    // The fetch may have changed the selection or dropped the album from the list, so both the id
    // and its presence are checked.
    if (_selectedAlbumId == albumId && selectedAlbum()) {
      refreshEventDataOfSelectedAlbum();
      return;
    }
    orvanta_field_logf("[Orvanta][LIST] refresh: \"{}\" is no longer the album here", name.toStdString());
    refreshDoneSaying(
        QStringLiteral("“%1” is no longer on this Orvanta Media account. Choose an album from the menu under the title.")
            .arg(name),
        QStringLiteral("warn"), false);
  });
}

void OrvantaOnlineController::refreshEventDataOfSelectedAlbum() {
  const QString albumId = _selectedAlbumId;
  const QString name = selectedAlbumName();
  _stageVersion = -1;
  _stageContentVersion = -1;
  stageSourceChanged();
  std::weak_ptr<int> alive = _alive;
  preloadLineupsForSelectedAlbumThen([this, alive, albumId, name](std::optional<QVariantMap> entry) {
    if (alive.expired() || _selectedAlbumId != albumId) return;
    // Only a missing answer or a lost sign-in gives nullopt. A partly refused preload still has an
    // entry, filled up with kept parts, and goes on to the comparison.
    if (!entry) {
      orvanta_field_logf("[Orvanta][LIST] refresh: \"{}\" could not be read (offline)", name.toStdString());
      refreshDoneSaying(
          QStringLiteral("Couldn't reach Orvanta Media — “%1” was not refreshed. Check the internet and try again.").arg(name),
          QStringLiteral("warn"), false);
      return;
    }
    refreshDecide(*entry, albumId);
  });
}

// Compares what the service has with the last list pulled and the list on screen. One matching
// line-up is enough to be up to date; otherwise a pull is started and marked as a refresh.
void OrvantaOnlineController::refreshDecide(const QVariantMap& entry, const QString& albumId) {
  const QString name = selectedAlbumName();
  const std::string n = name.toStdString();
  const QList<QStringList> lists = eventDataListsIn(entry);
  if (lists.isEmpty()) {
    orvanta_field_logf("[Orvanta][LIST] refresh: \"{}\" has no Event Data on Orvanta Media", n);
    refreshDoneSaying(
        QStringLiteral("“%1” is up to date with Orvanta Media. It has no Event Data or pre-order names there yet.").arg(name),
        QStringLiteral("neutral"), false);
    return;
  }
  const std::optional<QString> pulled = orvanta_variant_text(
      prefs().dictionaryForKey(orvanta_event_data_key(_env.env_id, QStringLiteral("Pulled"))).value(albumId));
  // The answer object travels inside the notice, and whoever shows the list fills in "names". It
  // is read right after post(), so it must be filled before post() returns; left unfilled, the
  // screen counts as empty.
  OrvantaAnswer answer = orvanta_make_answer();
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineListOnScreenRequest"),
                                                  {{QStringLiteral("answer"), orvanta_answer_variant(answer)}});
  const QVariant screenValue = answer->value(QStringLiteral("names"));
  QVariantList screen;
  if (screenValue.typeId() == QMetaType::QVariantList || screenValue.typeId() == QMetaType::QStringList)
    for (const QVariant& v : screenValue.toList())
      if (v.typeId() == QMetaType::QString) screen << v;
  // An empty screen gets no fingerprint at all, so it can match no list.
  const std::optional<QString> screenPrint =
      screen.isEmpty() ? std::nullopt : std::optional<QString>(orvanta_names_fingerprint(screen));
  for (const QStringList& list : lists) {
    const QString print = orvanta_names_fingerprint(toList(list));
    // The stored fingerprint counts only while some list is on screen: after the list was cleared,
    // an album pulled before is pulled again. The second test covers the same names reaching the
    // screen without a recorded pull.
    if ((!screen.isEmpty() && pulled == print) || screenPrint == print) {
      orvanta_field_logf("[Orvanta][LIST] refresh: \"{}\" is up to date ({} name{} on screen)", n, screen.size(),
                         plural(screen.size()).toStdString());
      refreshDoneSaying(QStringLiteral("“%1” is up to date with Orvanta Media.").arg(name), QStringLiteral("good"), false);
      return;
    }
  }
  const char* reason = screen.isEmpty() ? "no list on screen"
                       : pulled         ? "Orvanta Media's list changed"
                                        : "never pulled on this Mac";
  orvanta_field_logf("[Orvanta][LIST] refresh: \"{}\" — {}; pulling its Event Data", n, reason);
  refreshDoneSaying(QStringLiteral("Orvanta Media has a newer list for “%1” — pulling it…").arg(name),
                    QStringLiteral("busy"), true);
  // Set just before the pull; deliverPulledList or listPullFailed takes it back.
  _refreshPullPending = true;
  pullPreorderList();
}

// ---------------------------------------------------------------- the offer

void OrvantaOnlineController::offerEventDataPullForSelectedAlbum(const QString& reason) {
  if (!_signedIn || _selectedAlbumId.isEmpty()) return;
  // Arming comes before the preload, because eventDataKept ignores an album that is not armed. The
  // entry is emptied so an older one cannot be offered while the new one is on its way.
  _eventDataOfferAlbum = _selectedAlbumId;
  _eventDataOfferEntry.reset();
  orvanta_field_logf("[Orvanta][LIST] album \"{}\" chosen {}: looking for its Event Data",
                     selectedAlbumName().toStdString(), reason.toStdString());
  preloadLineupsForSelectedAlbum();
}

// Leaving an album withdraws its offer and forgets its Not Now, so coming back to it later can ask
// again. No album counts as an empty id, which also differs from any stored one.
void OrvantaOnlineController::eventDataAlbumChangingTo(const std::optional<QString>& albumId) {
  const QString next = albumId.value_or(QString());
  if (_eventDataOfferAlbum && *_eventDataOfferAlbum != next) {
    _eventDataOfferAlbum.reset();
    _eventDataOfferEntry.reset();
  }
  const QString notNowKey = orvanta_event_data_key(_env.env_id, QStringLiteral("NotNow"));
  const QString notNow = orvanta_variant_text(prefs().objectForKey(notNowKey)).value_or(QString());
  if (!notNow.isEmpty() && notNow != next) prefs().removeObjectForKey(notNowKey);
}

void OrvantaOnlineController::eventDataKept(const QVariantMap& entry, const QString& albumId) {
  // All finished preloads come through here, those of a refresh too; only one for the armed album
  // leads on to the offer.
  if (!_eventDataOfferAlbum || *_eventDataOfferAlbum != albumId) return;
  _eventDataOfferEntry = entry;
  considerEventDataOffer();
}

// True if one line-up was the last list pulled, whatever is on screen now, or if all its names are
// on screen. Extra names do no harm: with "anna", "bo", "cy" on screen, a list of "Anna" and "Bo"
// is already here.
bool OrvantaOnlineController::eventDataAlreadyHere(const QList<QStringList>& lists, const QString& albumId) {
  const std::optional<QString> pulled = orvanta_variant_text(
      prefs().dictionaryForKey(orvanta_event_data_key(_env.env_id, QStringLiteral("Pulled"))).value(albumId));
  OrvantaAnswer answer = orvanta_make_answer();
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineListOnScreenRequest"),
                                                  {{QStringLiteral("answer"), orvanta_answer_variant(answer)}});
  QSet<QString> onScreen;
  // Lowercased and trimmed like the names in the fingerprint, so both tests treat the same
  // spellings as equal.
  for (const QVariant& v : answer->value(QStringLiteral("names")).toList())
    if (v.typeId() == QMetaType::QString) onScreen.insert(v.toString().toLower().trimmed());
  for (const QStringList& list : lists) {
    if (pulled && *pulled == orvanta_names_fingerprint(toList(list))) return true;
    // Goes on instead of returning, because a later list can still match the stored fingerprint.
    if (onScreen.isEmpty()) continue;
    bool all = true;
    for (const QString& n : list) all = all && onScreen.contains(n.toLower().trimmed());
    if (all) return true;
  }
  return false;
}

bool OrvantaOnlineController::eventDataOfferMustWait() const {
  // Within 8 seconds of the last saved capture: saved at 100, it waits at 107.5 and no longer at
  // 108. A value of 0 or less means no capture yet. The saved time has to come from the same clock
  // as mainExecutor().now().
  const bool capturing = _lastCaptureSavedAt > 0 && orvanta::mainExecutor().now() - _lastCaptureSavedAt < 8;
  // An open question, login window or other modal window also holds the offer back, so alerts do
  // not pile up.
  return capturing || _askingWhichAlbum || _loginWindow || QApplication::activeModalWidget() != nullptr;
}

void OrvantaOnlineController::considerEventDataOffer() {
  if (!_eventDataOfferAlbum || !_eventDataOfferEntry) return;
  // A copy, since disarm() empties the member while the name is still needed below.
  const QString album = *_eventDataOfferAlbum;
  auto disarm = [this] {
    _eventDataOfferAlbum.reset();
    _eventDataOfferEntry.reset();
  };
  if (!_signedIn || album != _selectedAlbumId) return disarm();
  const QString name = selectedAlbumName();
  const std::string n = name.toStdString();
  const QList<QStringList> lists = eventDataListsIn(*_eventDataOfferEntry);
  const char* reason = nullptr;
  // The first reason that applies ends the offer for good, until the album is chosen again. Not
  // Now is tested before eventDataAlreadyHere, which has to ask the screen for its names.
  if (lists.isEmpty())
    reason = "it has no Event Data on Orvanta Media";
  else if (orvanta_variant_text(prefs().objectForKey(orvanta_event_data_key(_env.env_id, QStringLiteral("NotNow"))))
               .value_or(QString()) == album)
    reason = "Not Now was chosen for it";
  else if (eventDataAlreadyHere(lists, album))
    reason = "this Mac already has its Event Data";
  if (reason) {
    orvanta_field_logf("[Orvanta][LIST] not offering \"{}\"'s Event Data: {}", n, reason);
    return disarm();
  }
  if (eventDataOfferMustWait()) {
    // One timer at a time: further calls during the wait leave it to the one already set.
    if (_eventDataOfferRetryScheduled) return;
    _eventDataOfferRetryScheduled = true;
    orvanta_field_logf("[Orvanta][LIST] offering \"{}\"'s Event Data once the camera is quiet", n);
    std::weak_ptr<int> alive = _alive;
    orvanta::mainAfter(2, [this, alive] {
      if (alive.expired()) return;
      _eventDataOfferRetryScheduled = false;
      // Starts again from the top, so a pull, a switch of album or a sign-out during the two
      // seconds ends the offer.
      considerEventDataOffer();
    });
    return;
  }
  // Disarmed before the alert opens, so a call that comes in while it is up returns at the first
  // test and does not ask twice.
  disarm();
  OrvantaAlertRequest r;
  r.message = QStringLiteral("Pull the event data for “%1”?").arg(name);
  r.informative = QStringLiteral(
      "This loads the performance and pre-order names so photos are filed under the right person. You can pull it any "
      "time from List ▸ Pull List from Orvanta Media…");
  r.buttons = {QStringLiteral("Pull Event Data"), QStringLiteral("Not Now")};
  r.escapeIndex = 1;
  const long answer = OrvantaAlerts::run(r);
  // The selection can change while the alert waits, and the answer then belongs to an album no
  // longer shown.
  if (album != _selectedAlbumId) return;
  if (answer == 1000) {
    orvanta_field_logf("[Orvanta][LIST] Pull Event Data for \"{}\"", n);
    // A pull the user accepts here is a first pull, so a mark left from a refresh must not go with
    // it.
    _refreshPullPending = false;
    pullPreorderList();
  } else if (answer == 1001) {
    orvanta_field_logf("[Orvanta][LIST] Not Now for \"{}\"'s Event Data: not asked again for this album", n);
    // One album for each environment: a Not Now for another album replaces this one. An answer
    // that is neither button stores nothing.
    prefs().setString(orvanta_event_data_key(_env.env_id, QStringLiteral("NotNow")), album);
  }
}

// ---------------------------------------------------------------- the quiet refresh

void OrvantaOnlineController::refreshLineupRowsQuietly() {
  // Fetches the rows of the current line-up without alerts, announces them, then brings the kept
  // copy up to date: by a patch if it is recent and fits, otherwise by a full preload.
  if (!_signedIn || _tokens.access_token.empty() || _selectedAlbumId.isEmpty()) return;
  const QString albumId = _selectedAlbumId;
  const std::string token = _tokens.access_token;
  const int64_t chosen = stageLineupId();
  const std::string url = albumUrl(_env.api_base_url, albumId) + "/lineup?env=" + _env.env_id +
                          "&_=" + std::to_string(nowMs(wallNow())) + stageLineupQuery().toStdString();
  std::weak_ptr<int> alive = _alive;
  runInBackground(orvanta::QoS::Utility, [=, this] {
    int status = 0;
    std::string body;
    lineupGet(url, token, &status, &body);
    const auto j = parsed(body);
    // A failure of any kind, or an answer without rows, ends this silently and leaves the kept
    // copy alone.
    if (status != 200 || !j.is_object() || !j.contains("rows") || !j["rows"].is_array() || j["rows"].empty()) return;
    const nlohmann::json rows = j["rows"];
    orvanta::mainAsync([=, this] {
      if (alive.expired() || _selectedAlbumId != albumId) return;
      // Goes through text to become Qt values, wrapped in an object because the converter takes
      // one. The notice thus carries the rows as received, with blank folders and extra fields,
      // while the kept copy gets cleaned ones.
      const QVariant received = orvanta_json_object_variant(nlohmann::json{{"rows", rows}}.dump())
                                    .value_or(QVariantMap())
                                    .value(QStringLiteral("rows"));
      OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineLineupRefreshed"),
                                                      {{QStringLiteral("rows"), received}});
      // A stale copy is not patched at all. A patch leaves "savedAt" as it was, so frequent small
      // updates cannot put off the full preload beyond the ten minutes.
      if (keptLineupsStaleForAlbum(albumId) || !patchKeptRows(rows, chosen, albumId)) preloadLineupsForSelectedAlbum();
    });
  });
}

// Replaces the rows of one line-up in the kept entry. False means that nothing was written and the
// caller should preload instead.
bool OrvantaOnlineController::patchKeptRows(const nlohmann::json& rows, int64_t lineupId, const QString& albumId) {
  const QVariantList cleaned = orvanta_clean_rows(rows);
  if (albumId.isEmpty() || cleaned.isEmpty()) return false;
  // Held from reading to writing, as in saveKeptEntry. The mutex is not recursive, so
  // saveKeptEntry and saveCachedLineups must not be called from here.
  std::lock_guard<std::mutex> lock(*_objectLock);
  const QString path = lineupCachePath();
  QVariantMap all = readKept(path);
  const QVariant entryValue = all.value(albumId);
  if (entryValue.typeId() != QMetaType::QVariantMap) return false;
  QVariantMap entry = entryValue.toMap();
  const QVariantList summaries = entry.value(QStringLiteral("lineups")).toList();
  QString key;
  // Finds the key the preload would have used. A chosen id must be among the kept line-ups;
  // without a choice, a single line-up gives its own id and none at all gives "0". With two
  // line-ups and no choice it is unclear whose rows these are, so the key stays empty and the
  // patch is refused.
  if (lineupId >= 1) {
    for (const QVariant& s : summaries)
      if (s.typeId() == QMetaType::QVariantMap &&
          orvanta_variant_integer(s.toMap().value(QStringLiteral("id"))) == std::optional<qint64>(lineupId))
        key = QString::number(lineupId);
  } else if (summaries.size() == 1 && summaries[0].typeId() == QMetaType::QVariantMap) {
    if (const auto id = orvanta_variant_integer(summaries[0].toMap().value(QStringLiteral("id"))))
      key = QString::number(*id);
  } else if (summaries.isEmpty()) {
    key = QStringLiteral("0");
  }
  if (key.isEmpty()) return false;
  QVariantMap keptRows = entry.value(QStringLiteral("rows")).toMap();
  // The rows of the other line-ups, the names and the date stay as they were.
  keptRows.insert(key, cleaned);
  entry.insert(QStringLiteral("rows"), keptRows);
  all.insert(albumId, entry);
  orvanta_write_plist(path, all);
  orvanta_field_logf("[Orvanta][LIST] names changed: the kept copy's shown lineup updated ({} rows), the rest kept",
                     cleaned.size());
  return true;
}
