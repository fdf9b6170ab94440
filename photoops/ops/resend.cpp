// Re-sending a person's photos: the check of every backup leg and of the
// online album, the plan it hands back and its texts, and the sending, which
// only adds the missing photos to the usual backup and upload queues.
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <memory>

#include "backup/backup_leg.h"
#include "backup/core/destinations.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "list/core/list_model.h"
#include "photoops/ops/photo_ops.h"
#include "platform/notifications/notification_center.h"
#include "tether/core/file_moves.h"
#include "tether/core/photo_formats.h"

namespace {

const QString kTargetChanged =
    QStringLiteral("The Target Folder changed since the check. Nothing was sent; run the check again.");
// This text is compared as well as shown: resendSummaryLineForPlan leaves the online part out when
// the reason equals it. Any place that reports a missing listener has to use this constant.
const QString kNotInThisBuild = QStringLiteral("not available in this build");

QString photos(long n) { return QStringLiteral("%1 photo%2").arg(n).arg(n == 1 ? "" : "s"); }

// The size of a regular file; -1 when it cannot be read.
long long fileSize(const QString& path) { return orvanta::tether::fileSize(ns_to_std(path)); }

bool exists(const QString& path) { return orvanta::tether::fileExists(ns_to_std(path)); }

// Gives the path relative to the folder, or nothing when it does not lie inside. Callers append
// the result to a leg's folder to find the copy, so a photo without a relative path has no place
// on a leg and is passed over.
std::optional<QString> inside(const QString& path, const QString& folder) {
  const auto rel = orvanta::backup::orvanta_path_inside(ns_to_std(path), ns_to_std(folder));
  if (!rel) return std::nullopt;
  return std_to_ns(*rel);
}

QString joined(const QStringList& parts, const char* with) { return parts.join(QString::fromUtf8(with)); }

QStringList namesOf(const QVariantMap& plan) { return plan.value(QStringLiteral("names")).toStringList(); }

// What one running leg's comparison is handed, and what it gives back.
struct LegComparison {
  // Stays empty for a paused leg, which is how the background pass knows to leave that leg out.
  QString dir;
  QStringList eligible;
  // A copy of the leg's queue taken when the check starts, so the comparison never reads the live
  // queue from another thread. As a set it also makes the lookup for each photo quick.
  QSet<QString> queued;
  QString state;  // "ok" or "offline" once compared
  QStringList missing, differ;
  // A compared photo lands in exactly one of missing, differ, waiting and present. Photos outside
  // the target folder or without a readable, non-zero size land in none, so the four can add up to
  // less than the eligible photos.
  long waiting = 0, present = 0;
};

// Reads only the file system and what it was handed.
void compareLeg(LegComparison& leg, const QString& target) {
  // Tested before any photo, since otherwise an unplugged or unmounted backup would report every
  // photo as missing.
  if (!orvanta::tether::isFolder(ns_to_std(leg.dir))) {
    leg.state = QStringLiteral("offline");
    return;
  }
  for (const QString& photo : leg.eligible) {
    const auto rel = inside(photo, target);
    if (!rel) continue;
    const long long here = fileSize(photo);
    // Skips a photo that has vanished or cannot be read (-1) and one that is still empty (0);
    // neither size can be compared with a copy.
    if (here <= 0) continue;
    struct stat st {};
    // The copy is expected at the same relative place under the leg's folder: with target /t and
    // leg folder /b, the photo /t/Ann/1.jpg is looked for at /b/Ann/1.jpg.
    const QString copy = leg.dir + QLatin1Char('/') + *rel;
    // Size is the only comparison; contents are not read. The file on the leg is looked at before
    // the queue, so a queued photo whose copy already exists counts as present or differing, not
    // as waiting.
    if (::stat(copy.toUtf8().constData(), &st) == 0) {
      if (static_cast<long long>(st.st_size) == here)
        ++leg.present;
      else
        leg.differ << photo;
    } else if (leg.queued.contains(photo)) {
      ++leg.waiting;
    } else {
      leg.missing << photo;
    }
  }
  leg.state = QStringLiteral("ok");
}

// Joins the parts of a check or a send: done runs once every part has left,
// the part that starts them included.
struct Joiner {
  // Begins at 1 for the code that starts the parts. With two parts entered the count reaches 3,
  // and it falls to 0 only after both have left and the starter has made its own leave. A part
  // that answers immediately can therefore not end the run during setup.
  int pending = 1;
  std::function<void()> done;
  void enter() { ++pending; }
  void leave() {
    if (--pending == 0 && done) {
      // The function is moved out before it is called. It holds the run that owns this Joiner, so
      // emptying the member breaks that circle and lets the run be freed; it also keeps done from
      // running twice.
      auto d = std::move(done);
      d();
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- rows and photos

std::vector<long> OrvantaPhotoOps::resendModelRowsForClickedRow(long clicked) const {
  // Turns a clicked row into the model rows to re-send. The whole selection counts only when it
  // has more than one row and includes the clicked one; a click outside the selection means that
  // row alone. Rows out of range or without cells are dropped, so callers may read the first cell
  // of what they get, but the result can be empty.
  const auto& r = rows();
  auto usable = [&](long row) { return row >= 0 && row < long(r.size()) && !r[size_t(row)].empty(); };
  std::vector<long> out;
  // A clicked row that is not on display cannot belong to the visible selection, so the selection
  // is not consulted and the row stands alone.
  if (_hooks.displayRowForModelRow(clicked) >= 0) {
    const std::vector<long> selected = _hooks.selectedDisplayRows();
    bool hasClicked = false;
    for (long d : selected) hasClicked = hasClicked || _hooks.modelRowForDisplayRow(d) == clicked;
    if (selected.size() > 1 && hasClicked) {
      for (long d : selected)
        if (const long m = _hooks.modelRowForDisplayRow(d); usable(m)) out.push_back(m);
      return out;
    }
  }
  if (usable(clicked)) out.push_back(clicked);
  return out;
}

// Collects the photos in the folders of the given rows, and through omPaths the part of them meant
// for the online album. The order is by row, then folder, then sorted entry name. omPaths may be
// null when only the full list matters, as in beginResendForModelRow's test for anything to send.
QStringList OrvantaPhotoOps::resendPhotosForModelRows(const std::vector<long>& modelRows, QStringList* omPaths) const {
  const auto& r = rows();
  QStringList all, online;
  QSet<QString> seen;
  for (long row : modelRows) {
    if (row < 0 || row >= long(r.size()) || r[size_t(row)].empty()) continue;
    // A set "om" value on the row means that its photos are left out of the online album, hence
    // the negation.
    const bool toOnline = !_list.modelRow(row, "om");
    // Folders are looked up by the sanitized form of the name, while the texts shown to the user
    // keep the name as it stands in the list.
    const QString name = std_to_ns(sanitize_filename(r[size_t(row)][0]));
    for (const QString& folder : _hooks.foldersForRowName(name)) {
      QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                   QDir::NoSort);
      // The folder is read unsorted and ordered here by plain string comparison, so the list comes
      // out in the same order on each run.
      std::sort(entries.begin(), entries.end());
      for (const QString& entry : entries) {
        if (entry.startsWith(QLatin1Char('.')) || !orvanta::tether::isImageFileName(ns_to_std(entry))) continue;
        const QString path = folder + QLatin1Char('/') + entry;
        // A size below 0 drops entries that merely have an image name, such as a folder called
        // x.jpg. The set keeps a photo from being listed twice when two rows lead to the same
        // folder; the row that comes first decides whether it goes online.
        if (fileSize(path) < 0 || seen.contains(path)) continue;
        seen.insert(path);
        all << path;
        if (toOnline) online << path;
      }
    }
  }
  if (omPaths) *omPaths = online;
  return all;
}

// ---------------------------------------------------------------- the check

void OrvantaPhotoOps::resendCheckModelRows(const std::vector<long>& modelRows,
                                           std::function<void(const QVariantMap&)> completion) {
  // Checks without sending: it gathers the photos, compares the running legs in the background,
  // asks the online side by notification, and hands the completion one plan once both are back.
  // The target is read once here and travels in the plan, so resendSendPlan can tell whether it
  // has changed since.
  const QString target = _hooks.targetDir();
  const auto& r = rows();
  QStringList names;
  long skippingOnline = 0;
  for (long row : modelRows) {
    if (row < 0 || row >= long(r.size()) || r[size_t(row)].empty()) continue;
    names << std_to_ns(r[size_t(row)][0]);
    if (_list.modelRow(row, "om")) ++skippingOnline;
  }
  QStringList online;
  const QStringList list = resendPhotosForModelRows(modelRows, &online);

  struct Run {
    QVariantList legs;
    // The three lists run in parallel: position i in legs, compared and running is the same leg.
    // Anything added to one has to be added to all.
    std::vector<LegComparison> compared;  // one per leg entry; running legs only are compared
    std::vector<bool> running;
    std::optional<QVariantMap> om;
    bool replied = false;
    Joiner join;
  };
  auto run = std::make_shared<Run>();
  for (OrvantaBackupLeg* leg : _hooks.backupLegs()) {
    // Legs that are switched off or have no folder do not appear in the plan at all, whereas a
    // paused leg is listed so that the texts can mention it.
    if (!leg || !leg->on || leg->dir.isEmpty()) continue;
    QVariantMap entry{{QStringLiteral("index"), qlonglong(leg->index)},
                      {QStringLiteral("label"), leg->label.isEmpty() ? QStringLiteral("Backup") : leg->label},
                      {QStringLiteral("folder"), leg->shortName()},
                      {QStringLiteral("dir"), leg->dir}};
    LegComparison work;
    if (leg->enabled) {
      long sendToOff = 0;
      for (const QString& photo : list) {
        // A photo held back by Send To is only counted, and one whose format this backup does not
        // take is dropped without a count. The rest are eligible for comparison.
        if (_hooks.isBackupSkippedForSource(photo, *leg))
          ++sendToOff;
        else if (_hooks.matchesBackupFormat(photo))
          work.eligible << photo;
      }
      entry.insert(QStringLiteral("sendToOff"), qlonglong(sendToOff));
      work.dir = leg->dir;
      work.queued = QSet<QString>(leg->queue.begin(), leg->queue.end());
    } else {
      entry.insert(QStringLiteral("state"), QStringLiteral("paused"));
    }
    run->legs << entry;
    run->compared.push_back(std::move(work));
    run->running.push_back(leg->enabled);
  }

  std::weak_ptr<int> alive = _alive;
  // Assembles the plan on the last leave. A running leg that was reached carries missing and
  // differ as path lists and waiting and present as counts. Paused and unreachable legs lack those
  // four keys, and the readers of the plan get 0 or an empty list for them.
  run->join.done = [run, target, names, photosCount = list.size(), completion] {
    QVariantList legs = run->legs;
    for (int i = 0; i < legs.size(); ++i) {
      if (!run->running[size_t(i)]) continue;
      const LegComparison& c = run->compared[size_t(i)];
      QVariantMap entry = legs[i].toMap();
      entry.insert(QStringLiteral("state"), c.state);
      if (c.state == QLatin1String("ok")) {
        entry.insert(QStringLiteral("missing"), c.missing);
        entry.insert(QStringLiteral("differ"), c.differ);
        entry.insert(QStringLiteral("waiting"), qlonglong(c.waiting));
        entry.insert(QStringLiteral("present"), qlonglong(c.present));
      }
      legs[i] = entry;
    }
    const QVariantMap om = run->om.value_or(
        QVariantMap{{QStringLiteral("available"), false}, {QStringLiteral("why"), QStringLiteral("no answer")}});
    if (completion)
      completion({{QStringLiteral("target"), target},
                  {QStringLiteral("names"), names},
                  {QStringLiteral("photos"), qlonglong(photosCount)},
                  {QStringLiteral("legs"), legs},
                  {QStringLiteral("om"), om}});
  };

  // The comparison works on its own copies; nothing touches them until it is back.
  run->join.enter();
  // Taken after the loop has filled the run, so it holds every leg. The background pass changes
  // this copy alone, and the main thread moves it back in before its leave, which has to come last
  // because that leave may build the plan.
  auto work = std::make_shared<std::vector<LegComparison>>(run->compared);
  _hooks.runUtility([toMain = _hooks.toMain, alive, run, work, target] {
    for (LegComparison& leg : *work)
      if (!leg.dir.isEmpty()) compareLeg(leg, target);
    toMain([alive, run, work] {
      if (alive.expired()) return;
      run->compared = std::move(*work);
      run->join.leave();
    });
  });

  if (!online.isEmpty()) {
    run->join.enter();
    // Answers the online part exactly once. A second answer is ignored, since another leave would
    // bring the count to 0 too early or below it. An empty answer is recorded as unavailable, so
    // the plan still gets a reason.
    OrvantaReply reply = [run](const QVariantMap& answer) {
      if (run->replied) return;
      run->replied = true;
      run->om = answer.isEmpty()
                    ? QVariantMap{{QStringLiteral("available"), false}, {QStringLiteral("why"), QStringLiteral("no answer")}}
                    : answer;
      run->join.leave();
    };
    OrvantaAnswer answer = orvanta_make_answer();
    _center.post(QStringLiteral("OrvantaOnlineResendCheck"), {{QStringLiteral("paths"), QVariantList(online.begin(), online.end())},
                                                              {QStringLiteral("answer"), orvanta_answer_variant(answer)},
                                                              {QStringLiteral("reply"), orvanta_reply_variant(reply)}});
    // A listener marks the post as heard through the shared answer and may reply later. When
    // nobody has done so by the time post returns, no reply can be expected, so it is given here;
    // otherwise the check would wait for ever.
    if (!answer->value(QStringLiteral("heard")).toBool())
      reply({{QStringLiteral("available"), false}, {QStringLiteral("why"), kNotInThisBuild}});
  } else {
    // Without photos for the album nothing is posted. The reason tells apart rows that were left
    // out by choice and rows that simply gave no photos.
    run->om = QVariantMap{{QStringLiteral("available"), false},
                          {QStringLiteral("why"), skippingOnline > 0 ? QStringLiteral("left out by Send To")
                                                                     : QStringLiteral("no photos to check")}};
  }
  // Gives up the starter's own hold. It must stay the last step, after each part has entered.
  run->join.leave();
}

// ---------------------------------------------------------------- the plan's texts

long OrvantaPhotoOps::resendMissingTotalForPlan(const QVariantMap& plan) {
  // Adds up what would be sent. On a leg "missing" is a list of paths and its length counts, while
  // for the online album "missing" is already a number. With two legs missing 3 and 2 and an album
  // missing 4 the total is 9. Unreachable and paused legs and an unavailable album add nothing.
  long total = 0;
  for (const QVariant& v : plan.value(QStringLiteral("legs")).toList()) {
    const QVariantMap leg = v.toMap();
    if (leg.value(QStringLiteral("state")).toString() == QLatin1String("ok"))
      total += leg.value(QStringLiteral("missing")).toList().size();
  }
  const QVariantMap om = plan.value(QStringLiteral("om")).toMap();
  if (om.value(QStringLiteral("available")).toBool()) total += om.value(QStringLiteral("missing")).toLongLong();
  return total;
}

// Makes one short piece for each leg and one for the album, joined by dots. Two legs could read
// "A: 3 missing · B: paused, skipped".
QString OrvantaPhotoOps::resendSummaryLineForPlan(const QVariantMap& plan) {
  QStringList pieces;
  for (const QVariant& v : plan.value(QStringLiteral("legs")).toList()) {
    const QVariantMap leg = v.toMap();
    const QString state = leg.value(QStringLiteral("state")).toString();
    QString how;
    if (state == QLatin1String("offline"))
      how = QStringLiteral("not reachable, skipped");
    else if (state == QLatin1String("paused"))
      how = QStringLiteral("paused, skipped");
    else if (const long n = leg.value(QStringLiteral("missing")).toList().size(); n == 0)
      how = QStringLiteral("0");
    else
      how = QStringLiteral("%1 missing").arg(n);
    pieces << QStringLiteral("%1: %2").arg(leg.value(QStringLiteral("label")).toString(), how);
  }
  const QVariantMap om = plan.value(QStringLiteral("om")).toMap();
  if (om.value(QStringLiteral("available")).toBool()) {
    const long n = om.value(QStringLiteral("missing")).toLongLong();
    pieces << QStringLiteral("Orvanta Media: %1").arg(n == 0 ? QStringLiteral("0") : QStringLiteral("%1 missing").arg(n));
  } else {
    const QString why = om.value(QStringLiteral("why")).toString();
    // When no listener exists the album is not mentioned. If no leg is in use either, the list
    // stays empty and the fallback sentence below is returned.
    if (why != kNotInThisBuild)
      pieces << QStringLiteral("Orvanta Media: %1, skipped").arg(why.isEmpty() ? QStringLiteral("not available") : why);
  }
  if (pieces.isEmpty()) return QStringLiteral("No backup is in use and Orvanta Media is not available");
  return joined(pieces, " · ");
}

// Lists what the summary line leaves out: skipped legs, sizes that differ, photos already waiting
// and those held back. The tests are independent, so one leg can give several notes; an
// unreachable leg, for instance, may also report photos left out by Send To. Keys a leg does not
// have read as 0 and give no note.
QStringList OrvantaPhotoOps::resendNotesForPlan(const QVariantMap& plan) {
  QStringList notes;
  for (const QVariant& v : plan.value(QStringLiteral("legs")).toList()) {
    const QVariantMap leg = v.toMap();
    const QString label = leg.value(QStringLiteral("label")).toString();
    const QString state = leg.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("offline"))
      notes << QStringLiteral("%1 (%2) is not reachable — skipped. Run this again once it is back.")
                   .arg(label, leg.value(QStringLiteral("folder")).toString());
    if (state == QLatin1String("paused"))
      notes << QStringLiteral("%1 is paused — skipped. Resume it and run this again.").arg(label);
    if (const long n = leg.value(QStringLiteral("differ")).toList().size(); n > 0)
      notes << QStringLiteral("%1: %2 already there at a different size — left alone, not overwritten.").arg(label, photos(n));
    if (const long n = leg.value(QStringLiteral("waiting")).toLongLong(); n > 0)
      notes << QStringLiteral("%1: %2 already waiting in its queue.").arg(label, photos(n));
    if (const long n = leg.value(QStringLiteral("sendToOff")).toLongLong(); n > 0)
      notes << QStringLiteral("%1: %2 left out by Send To.").arg(label, photos(n));
  }
  const QVariantMap om = plan.value(QStringLiteral("om")).toMap();
  if (om.value(QStringLiteral("available")).toBool()) {
    // Keys the online answer does not carry count as 0, so a listener may leave out what does not
    // apply and no note appears for it.
    auto count = [&](const char* key) { return long(om.value(QString::fromLatin1(key)).toLongLong()); };
    if (const long n = count("waiting"); n > 0)
      notes << QStringLiteral("Orvanta Media: %1 already waiting to upload.").arg(photos(n));
    if (const long n = count("excluded"); n > 0)
      notes << QStringLiteral("Orvanta Media: %1 were in the folder before this shoot and stay left out, as chosen.")
                   .arg(photos(n));
    if (const long n = count("otherAlbum"); n > 0)
      notes << QStringLiteral("Orvanta Media: %1 belong to another album — left alone.").arg(photos(n));
    if (const long n = count("unverified"); n > 0)
      notes << QStringLiteral(
                   "Orvanta Media: the album could not be asked about %1 already uploaded; the upload record says "
                   "they are there.")
                   .arg(photos(n));
    notes << orvantaLinuxWords(
        QStringLiteral("Orvanta Media takes the JPEGs; RAW files stay on this Mac and the backups."));
  }
  return notes;
}

// Writes one line with the full counts of the check, then a line for each photo whose copy has a
// different size. Unlike the summary it also names the album when it is unavailable, with the
// reason, or "?" when none was given.
void OrvantaPhotoOps::logResendCheck(const QVariantMap& plan) {
  QStringList pieces;
  const QVariantList legs = plan.value(QStringLiteral("legs")).toList();
  for (const QVariant& v : legs) {
    const QVariantMap leg = v.toMap();
    const QString label = leg.value(QStringLiteral("label")).toString();
    const QString state = leg.value(QStringLiteral("state")).toString();
    if (state == QLatin1String("ok"))
      pieces << QStringLiteral("%1 %2 missing, %3 waiting, %4 there, %5 different size, %6 left out by Send To")
                    .arg(label)
                    .arg(leg.value(QStringLiteral("missing")).toList().size())
                    .arg(leg.value(QStringLiteral("waiting")).toLongLong())
                    .arg(leg.value(QStringLiteral("present")).toLongLong())
                    .arg(leg.value(QStringLiteral("differ")).toList().size())
                    .arg(leg.value(QStringLiteral("sendToOff")).toLongLong());
    else
      pieces << QStringLiteral("%1 %2").arg(label, state == QLatin1String("paused") ? QStringLiteral("paused")
                                                                                     : QStringLiteral("not reachable"));
  }
  const QVariantMap om = plan.value(QStringLiteral("om")).toMap();
  if (om.value(QStringLiteral("available")).toBool()) {
    auto n = [&](const char* key) { return om.value(QString::fromLatin1(key)).toLongLong(); };
    pieces << QStringLiteral(
                  "Orvanta Media %1 missing (%2 to re-queue, %3 never seen), %4 waiting, %5 there, %6 left out before "
                  "the shoot, %7 unchecked online")
                  .arg(n("missing"))
                  .arg(om.value(QStringLiteral("requeue")).toList().size())
                  .arg(om.value(QStringLiteral("ingest")).toList().size())
                  .arg(n("waiting"))
                  .arg(n("present"))
                  .arg(n("excluded"))
                  .arg(n("unverified"));
  } else {
    const QString why = om.value(QStringLiteral("why")).toString();
    pieces << QStringLiteral("Orvanta Media skipped (%1)").arg(why.isEmpty() ? QStringLiteral("?") : why);
  }
  const long count = plan.value(QStringLiteral("photos")).toLongLong();
  _hooks.fieldLog(QStringLiteral("[Orvanta][RESEND] check: %1 — %2 photo%3; %4")
                      .arg(joined(namesOf(plan), ", "))
                      .arg(count)
                      .arg(count == 1 ? "" : "s")
                      .arg(joined(pieces, "; ")));
  const QString target = plan.value(QStringLiteral("target")).toString();
  int written = 0;
  for (const QVariant& v : legs) {
    const QVariantMap leg = v.toMap();
    for (const QString& photo : leg.value(QStringLiteral("differ")).toStringList()) {
      // The limit of 20 lines covers all legs together, so a first leg with 20 differing photos
      // leaves no lines for the second. Nothing may be added after these loops, because this
      // returns from the whole method.
      if (written == 20) return;
      ++written;
      const QString shown = inside(photo, target).value_or(QFileInfo(photo).fileName());
      // The size is read again at this point. A photo that has gone since the check would give -1,
      // which is logged as 0 bytes.
      _hooks.fieldLog(QStringLiteral("[Orvanta][RESEND] %1: %2 is already there at a different size (%3 bytes here) — left alone")
                          .arg(leg.value(QStringLiteral("label")).toString(), shown)
                          .arg(std::max(fileSize(photo), 0LL)));
    }
  }
}

// ---------------------------------------------------------------- starting and sending

void OrvantaPhotoOps::beginResendForModelRow(long modelRow) {
  // Leads from the click to the sending: it rules out the cases with nothing to check, runs the
  // check, shows the plan and sends only after a confirmation. _resendBusy is set once all early
  // returns are behind and cleared when the plan arrives, so a refused start cannot leave it set.
  if (_resendBusy) return status(QStringLiteral("A re-send check is already running."), "busy");
  if (_hooks.targetDir().isEmpty())
    return alert(QStringLiteral("No Target Folder"),
                 QStringLiteral("Choose a Target Folder first — a re-send sends that folder's photos."));
  const std::vector<long> modelRows = resendModelRowsForClickedRow(modelRow);
  if (modelRows.empty()) return;
  QStringList names;
  for (long row : modelRows) names << std_to_ns(rows()[size_t(row)][0]);
  const QString label = names.size() == 1 ? names[0] : QStringLiteral("%1 names").arg(names.size());
  if (resendPhotosForModelRows(modelRows, nullptr).isEmpty())
    return alert(QStringLiteral("Nothing to re-send"),
                 orvantaLinuxWords(QStringLiteral("There are no photos for %1 on this Mac yet.")).arg(label));
  _resendBusy = true;
  status(QStringLiteral("Checking the backups and Orvanta Media for %1…").arg(label), "busy");
  std::weak_ptr<int> alive = _alive;
  resendCheckModelRows(modelRows, [this, alive, names, label](const QVariantMap& plan) {
    if (alive.expired()) return;
    _resendBusy = false;
    logResendCheck(plan);
    // Up to six names are written out; with 8 names the text lists the first six and adds "and 2
    // more". The log lines always carry the complete list.
    const QString shown = names.size() > 6 ? QStringLiteral("%1 and %2 more").arg(joined(names.mid(0, 6), ", ")).arg(names.size() - 6)
                                           : joined(names, ", ");
    const long count = plan.value(QStringLiteral("photos")).toLongLong();
    QString message = orvantaLinuxWords(QStringLiteral("%1 — %2 photo%3 on this Mac.\n\n%4"))
                          .arg(shown)
                          .arg(count)
                          .arg(count == 1 ? "" : "s")
                          .arg(resendSummaryLineForPlan(plan));
    const QStringList notes = resendNotesForPlan(plan);
    if (!notes.isEmpty()) message += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
    // Decides between the two sheets. Only a total above 0 offers Send; otherwise the same summary
    // and notes appear with a single OK, so skipped legs are still explained.
    if (resendMissingTotalForPlan(plan) != 0) {
      message += QStringLiteral(
          "\n\nOnly what is missing is sent, through the usual backup and upload queues. Nothing is deleted or "
          "overwritten anywhere.");
      const long answer = _hooks.runSheet(QStringLiteral("Re-send %1?").arg(label), message,
                                          {QStringLiteral("Send"), QStringLiteral("Cancel")}, -1, nullptr);
      // The sheet may stay open for a long time, so the token is tested again before any member is
      // used.
      if (alive.expired()) return;
      // Only this answer sends. Any other value is handled as a cancel, which is logged and
      // changes no queue.
      if (answer == 1000) {
        resendSendPlan(plan, [this, alive](const QVariantMap& result) {
          if (alive.expired()) return;
          // An aborted send carries no "line", so this key is tested first and its text is shown
          // as an error.
          if (result.contains(QStringLiteral("aborted")))
            status(result.value(QStringLiteral("aborted")).toString(), "error");
          else
            status(QStringLiteral("Re-send: %1.").arg(result.value(QStringLiteral("line")).toString()), "busy");
        });
      } else {
        _hooks.fieldLog(QStringLiteral("[Orvanta][RESEND] cancelled for %1 — nothing sent").arg(joined(names, ", ")));
        status(QStringLiteral("Re-send cancelled — nothing was sent."), "neutral");
      }
    } else {
      status(QStringLiteral("Re-send: nothing missing for %1.").arg(label), "good");
      _hooks.runSheet(QStringLiteral("Nothing to re-send"),
                      message + QStringLiteral("\n\nEverything that can be checked is already there."),
                      {QStringLiteral("OK")}, -1, nullptr);
    }
  });
}

// Queues what the plan lists as missing and copies nothing itself. The missing photos are tested
// again in the background, the legs' queues are extended on the main thread, and the online part
// goes out by notification. The completion gets "legs", "line" and, if the album was asked, "om";
// after a change of target it gets only "aborted", before this call returns.
void OrvantaPhotoOps::resendSendPlan(const QVariantMap& plan, std::function<void(const QVariantMap&)> completion) {
  const QString target = plan.value(QStringLiteral("target")).toString();
  // The plan's paths and the places of the copies are relative to the target it was made for.
  // Under another target they would no longer match, so nothing is queued, not even in part.
  if (target.isEmpty() || target != _hooks.targetDir()) {
    if (completion) completion({{QStringLiteral("aborted"), kTargetChanged}});
    return;
  }
  struct Run {
    QVariantMap result;
    QVariantList legResults;
    bool replied = false;
    Joiner join;
  };
  auto run = std::make_shared<Run>();
  const QVariantList entries = plan.value(QStringLiteral("legs")).toList();
  const QVariantMap planOm = plan.value(QStringLiteral("om")).toMap();
  const bool omAvailable = planOm.value(QStringLiteral("available")).toBool();

  // Turns the results into one line for the status and the log. A leg reads "ok" with its number
  // queued, which may be 0, or it gives the reason why it was passed over. The split into
  // re-queued and new photos goes only to the log.
  run->join.done = [this, run, plan, omAvailable, completion] {
    run->result.insert(QStringLiteral("legs"), run->legResults);
    QStringList pieces;
    for (const QVariant& v : run->legResults) {
      const QVariantMap leg = v.toMap();
      const QString label = leg.value(QStringLiteral("label")).toString();
      const QString state = leg.value(QStringLiteral("state")).toString();
      if (state == QLatin1String("ok"))
        pieces << QStringLiteral("%1 %2 queued").arg(label).arg(leg.value(QStringLiteral("queued")).toLongLong());
      else if (state == QLatin1String("offline"))
        pieces << QStringLiteral("%1 not reachable, skipped").arg(label);
      else if (state == QLatin1String("paused"))
        pieces << QStringLiteral("%1 paused, skipped").arg(label);
      else
        pieces << QStringLiteral("%1 changed since the check, skipped").arg(label);
    }
    QString omNote;
    if (run->result.contains(QStringLiteral("om"))) {
      const QVariantMap om = run->result.value(QStringLiteral("om")).toMap();
      const long long requeued = om.value(QStringLiteral("requeued")).toLongLong();
      const long long recorded = om.value(QStringLiteral("recorded")).toLongLong();
      if (om.value(QStringLiteral("available")).toBool())
        pieces << QStringLiteral("Orvanta Media %1 queued%2")
                      .arg(requeued + recorded)
                      .arg(om.value(QStringLiteral("paused")).toBool() ? QStringLiteral(" (uploads are paused)") : QString());
      else
        pieces << QStringLiteral("Orvanta Media skipped (%1)")
                      .arg(om.value(QStringLiteral("why")).toString().isEmpty() ? QStringLiteral("?")
                                                                                : om.value(QStringLiteral("why")).toString());
      omNote = QStringLiteral(" (Orvanta Media: %1 re-queued, %2 new)").arg(requeued).arg(recorded);
    } else if (omAvailable) {
      // The album was available but had nothing missing, so it was never asked and no "om" result
      // exists. An album that was already unavailable in the plan is not mentioned here.
      pieces << QStringLiteral("Orvanta Media 0 queued");
    }
    const QString line = joined(pieces, " · ");
    run->result.insert(QStringLiteral("line"), line);
    _hooks.fieldLog(QStringLiteral("[Orvanta][RESEND] sent: %1 — %2%3").arg(joined(namesOf(plan), ", "), line, omNote));
    if (completion) completion(run->result);
  };

  // Off the main thread: which missing photos are still here and still have
  // no copy on their leg. Only the main thread changes the legs' queues.
  struct Recheck {
    QString dir;
    QStringList missing;
  };
  auto rechecks = std::make_shared<std::vector<Recheck>>();
  for (const QVariant& v : entries) {
    const QVariantMap e = v.toMap();
    // An empty entry is kept for each leg that was not compared, so that position i in rechecks
    // stays the same leg as position i in the plan.
    Recheck r;
    if (e.value(QStringLiteral("state")).toString() == QLatin1String("ok")) {
      r.dir = e.value(QStringLiteral("dir")).toString();
      r.missing = e.value(QStringLiteral("missing")).toStringList();
    }
    rechecks->push_back(std::move(r));
  }
  std::weak_ptr<int> alive = _alive;
  run->join.enter();
  _hooks.runUtility([this, toMain = _hooks.toMain, alive, run, rechecks, entries, target] {
    for (Recheck& r : *rechecks) {
      QStringList kept;
      for (const QString& photo : r.missing) {
        const auto rel = inside(photo, target);
        // Time has passed since the check, so a photo is kept only if it still exists and its copy
        // still does not. A copy that has appeared in the meantime, of whatever size, removes the
        // photo from the list.
        if (rel && exists(photo) && !exists(r.dir + QLatin1Char('/') + *rel)) kept << photo;
      }
      r.missing = kept;
    }
    toMain([this, alive, run, rechecks, entries] {
      if (alive.expired()) return;
      const std::vector<OrvantaBackupLeg*> legs = _hooks.backupLegs();
      for (int i = 0; i < entries.size(); ++i) {
        const QVariantMap e = entries[i].toMap();
        QVariantMap legResult{{QStringLiteral("label"), e.value(QStringLiteral("label"))},
                              {QStringLiteral("state"), e.value(QStringLiteral("state"))}};
        if (e.value(QStringLiteral("state")).toString() == QLatin1String("ok")) {
          OrvantaBackupLeg* leg = nullptr;
          // The leg is looked up again by its index, because the plan holds only values and the
          // legs may have changed while the sheet was open.
          for (OrvantaBackupLeg* l : legs)
            if (l && l->index == e.value(QStringLiteral("index")).toLongLong()) leg = l;
          long queued = 0;
          // The leg must still be active and still point to the folder that was checked. The
          // missing list describes that folder, so a leg that was paused, removed or moved is
          // reported as "changed" and gets nothing.
          if (leg && leg->active() && leg->dir == e.value(QStringLiteral("dir")).toString()) {
            for (const QString& photo : (*rechecks)[size_t(i)].missing) {
              // Keeps a photo from standing twice in the queue if it was added since the check,
              // and respects a Send To choice made in the meantime.
              if (leg->queue.contains(photo) || _hooks.isBackupSkippedForSource(photo, *leg)) continue;
              leg->queue.append(photo);
              ++queued;
            }
            if (queued > 0) {
              // The batch total grows by the same number as the queue, and the queue is saved only
              // when something was added. With 5 missing photos of which 2 are already queued,
              // both grow by 3.
              leg->batchTotal += queued;
              _hooks.saveBackupQueueForLeg(*leg);
            }
          } else {
            legResult.insert(QStringLiteral("state"), QStringLiteral("changed"));
          }
          legResult.insert(QStringLiteral("queued"), qlonglong(queued));
        }
        run->legResults << legResult;
      }
      // Called once after all legs are extended, and before the leave, so the queues are already
      // filled when the completion runs.
      _hooks.refreshBackupViews();
      _hooks.processBackupQueue();
      run->join.leave();
    });
  });

  // The album is asked only when the check found something missing there. Its missing photos
  // travel as the two lists the check returned, "requeue" and "ingest", which are passed on
  // unchanged.
  if (omAvailable && planOm.value(QStringLiteral("missing")).toLongLong() > 0) {
    run->join.enter();
    // Same contract as in the check: the first answer counts, later ones are ignored, and an empty
    // one is recorded as unavailable. Storing the result before the leave matters, since that
    // leave may be the one that writes the line.
    OrvantaReply reply = [run](const QVariantMap& answer) {
      if (run->replied) return;
      run->replied = true;
      run->result.insert(QStringLiteral("om"),
                         answer.isEmpty() ? QVariantMap{{QStringLiteral("available"), false},
                                                        {QStringLiteral("why"), QStringLiteral("no answer")}}
                                          : answer);
      run->join.leave();
    };
    OrvantaAnswer answer = orvanta_make_answer();
    _center.post(QStringLiteral("OrvantaOnlineResendSend"),
                 {{QStringLiteral("requeue"), planOm.value(QStringLiteral("requeue")).toList()},
                  {QStringLiteral("ingest"), planOm.value(QStringLiteral("ingest")).toList()},
                  {QStringLiteral("answer"), orvanta_answer_variant(answer)},
                  {QStringLiteral("reply"), orvanta_reply_variant(reply)}});
    // With no listener the reply is given here, so the part that was entered also leaves and the
    // completion is reached.
    if (!answer->value(QStringLiteral("heard")).toBool())
      reply({{QStringLiteral("available"), false}, {QStringLiteral("why"), kNotInThisBuild}});
  }
  // Releases the starter's hold after both parts have had their chance to enter; earlier, a quick
  // first part could close the run without the album's result.
  run->join.leave();
}
