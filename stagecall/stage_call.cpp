/*
 * Keeps the photographer's list in step with the stage: it takes in state, on-stage and connection
 * payloads, stores what they say, and moves rows, selection, banner, chip and card to match. A
 * state payload brings the order and the cues, and an on-stage announcement then says who is on;
 * the order step relies on the previous performer still being stored at that point. While
 * following, a performer with a row is selected, and one without a reviewed row starts a holding
 * that sends new photos to a separate folder. Everything outside this class is reached through
 * hooks, which are filled with harmless defaults at construction.
 */
#include "stagecall/stage_call.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "base/field_log.h"
#include "base/qt/qt_text.h"
#include "base/qt/qt_values.h"
#include "base/text.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/switch.h"
#include "kit/theme.h"
#include "list/core/grid_row.h"
#include "list/core/text_util.h"
#include "list/shoot_list.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "stagecall/core/running_order.h"

namespace stage = orvanta::online::stage;

namespace {

// Fills a hook only when it is empty, so one supplied by the owner is kept.
template <class F, class D>
void orDefault(F& f, D d) {
  if (!f) f = std::move(d);
}

std::vector<std::string> textsOf(const QVariant& v) {
  std::vector<std::string> out;
  // Entries that are no text are dropped, so the result can be shorter than the list that came in.
  for (const QVariant& e : v.toList())
    if (e.typeId() == QMetaType::QString) out.push_back(ns_to_std(e.toString()));
  return out;
}

bool isMap(const QVariant& v) { return v.typeId() == QMetaType::QVariantMap; }

QString text(const QVariantMap& m, const char* key) {
  return orvanta_variant_text(m.value(QLatin1String(key))).value_or(QString());
}

OrvantaColor lookColour(const std::string& key) {
  if (key == "orange") return OrvantaTheme::orangeColor();
  if (key == "green") return OrvantaTheme::greenColor();
  if (key == "red") return OrvantaTheme::redColor();
  if (key == "tertiary") return orvanta_tertiary_label_color();
  // An unknown key gets the muted help colour, so a new look without an entry here still draws.
  return orvanta_theme_help();
}

}  // namespace

// Stores the connection's source, status and diagnosis, and returns whether the chip needs a
// redraw. With source and status unchanged, only a different diagnosis counts as a change.
bool orvantaApplyStageStatus(OrvantaStageConnection& s, bool hub, long status, const std::optional<QString>& diag) {
  if (hub == s.viaHub && status == s.http) {
    if (!diag) return false;
    const bool changed = *diag != s.diag.value_or(QString());
    s.diag = *diag;
    return changed;
  }
  s.viaHub = hub;
  s.http = status;
  // A payload without a diagnosis keeps the former text even when the source or status changed.
  if (diag) s.diag = *diag;
  return true;
}

// After this runs, the hooks listed here can be called without a test for emptiness. The defaults
// do nothing or give a neutral answer.
void OrvantaStageCallHooks::fillDefaults() {
  orDefault(setStatus, [](const QString&, const QString&) {});
  // followStageCallChosen goes on only with 1000, so this answer counts as declining.
  orDefault(runSheet, [](const QString&, const QString&, const QStringList&) { return 1001L; });
  for (auto* f : {&layoutUI, &layoutPaneSubviews, &savePersistentPaths, &updatePathLabels, &updateControls,
                  &refreshCounterDisplayForSelection, &pullListFromOrvantaMedia, &saveGridToDisk, &applySearchFilter,
                  &reloadTable, &clearSearchField, &deselectAll, &syncNoteFieldToSelection})
    orDefault(*f, [] {});
  orDefault(testShotMode, [] { return false; });
  orDefault(setTestShotMode, [](bool, const QString&) {});
  orDefault(showSettingsSection, [](int) {});
  // The hook returns a reference that callers also write through, so the default needs storage
  // that outlives the call. Being static, it is shared by all objects that use the default.
  orDefault(selectedRow, []() -> long& {
    static long none = -1;
    return none;
  });
  orDefault(selectModelRowIfVisible, [](long, bool) {});
  // Model row and display row are the same here, so no row counts as hidden by a search.
  orDefault(displayRowForModelRow, [](long row) { return row; });
  orDefault(views, [] { return OrvantaStageViews{}; });
  orDefault(cloudSignedInSyncOn, [] { return false; });
  orDefault(cloudAlbumName, [] { return QString(); });
  orDefault(stageCallTurnedOn, [] { return false; });
  orDefault(followItem, []() -> QAction* { return nullptr; });
  orDefault(goToItem, []() -> QAction* { return nullptr; });
  orDefault(settingsHeader, [](const QString& t, QWidget* pane, double& y) {
    // Here y runs upwards from the bottom of what is already laid out: from y = 100 the header
    // takes 20, leaving 80, and its label covers 86 to 100.
    y -= 20;
    OrvantaLabel* l = makeLabel(t.toUpper(), pane);
    orvanta_set_frame(l, QRectF(0, y + 6, pane->width(), 14));
    return l;
  });
  orDefault(settingsNote, [](const QString& t, QWidget* pane, double& y, int lines) {
    // The height follows the number of lines: two lines from y = 100 take 40, leaving 60, and the
    // label covers 70 to 100 with a gap of 10 below it.
    y -= 15.0 * lines + 10;
    OrvantaLabel* l = makeLabel(t, pane);
    l->setWordWrap(true);
    orvanta_set_frame(l, QRectF(0, y + 10, pane->width(), 15.0 * lines));
    return l;
  });
}

OrvantaStageCall::OrvantaStageCall(OrvantaStageCallHooks hooks, OrvantaShootListData& list, OrvantaPreferences& prefs)
    : _hooks(std::move(hooks)), _list(list), _prefs(prefs) {
  _hooks.fillDefaults();
  // The remembered choice is read directly and not through setFollowing, so nothing is written
  // back and no menu item is touched during construction.
  _followStageCall = _prefs.boolForKey(QStringLiteral("OrvantaFollowStageCall"));
}

OrvantaStageCall::~OrvantaStageCall() { delete _stageSettingsPane.data(); }

// Returns a reference into the row, valid until the rows change. An index outside the list gives a
// lasting empty string, so callers may pass -1.
const std::string& OrvantaStageCall::uidOfRow(long row) const {
  static const std::string none;
  if (row < 0 || row >= long(_list._rows.size())) return none;
  return orvantaCell(_list._rows[size_t(row)], OrvantaGridColumn::UID);
}

bool OrvantaStageCall::rowsHaveEventDataIDs() const {
  for (long r = 0; r < long(_list._rows.size()); ++r)
    if (!uidOfRow(r).empty()) return true;
  return false;
}

// ---------------------------------------------------------------- following the announcer

void OrvantaStageCall::stageCallStateChanged(const QVariantMap& payload) {
  // A payload without a "caller" member leaves the held caller alone, while one with null or
  // another type clears it.
  bool callerChanged = false;
  if (payload.contains(QStringLiteral("caller"))) {
    const QVariant v = payload.value(QStringLiteral("caller"));
    const std::optional<QVariantMap> caller = isMap(v) ? std::optional<QVariantMap>(v.toMap()) : std::nullopt;
    // Compared before the new caller is stored. No caller and an empty map count as equal, so
    // going from one to the other causes no redraw.
    callerChanged = caller.value_or(QVariantMap()) != _stageCaller.value_or(QVariantMap());
    _stageCaller = caller;
  }
  bool chipChanged = false;
  const bool changed = orvanta_variant_bool(payload.value(QStringLiteral("changed"))).value_or(false);
  // The lineup members are read only from a changed payload; taking them from an unchanged one
  // would replace the held lists with empty ones.
  if (changed) {
    const std::vector<std::string> scratched = textsOf(payload.value(QStringLiteral("scratched")));
    _stageScratched = std::set<std::string>(scratched.begin(), scratched.end());
    const std::vector<std::string> order = textsOf(payload.value(QStringLiteral("order")));
    // An empty order does not wipe the last known one, although the lineup then counts as absent
    // below.
    if (!order.empty()) _stageOrder = order;
    const std::string onNow = ns_to_std(text(payload, "onNow"));
    // Uses the performer named in this payload, because _stageOnNowUID is updated later by
    // stageOnNowAnnounced. The scratched set must already be the new one, or a scratched performer
    // could come out as next.
    _stageNextUID = stage::nextPerformer(textsOf(payload.value(QStringLiteral("waiting"))), onNow, _stageScratched);
    const bool started = orvanta_variant_bool(payload.value(QStringLiteral("started"))).value_or(false);
    const bool hasLineup = !order.empty();
    // Both comparisons need the old values, so they come before the assignments.
    chipChanged = started != _stageStarted || hasLineup != _stageHasLineup;
    _stageStarted = started;
    _stageHasLineup = hasLineup;
    _stageCueFields.clear();
    for (const QVariant& f : payload.value(QStringLiteral("cueFields")).toList())
      if (isMap(f))
        if (const auto name = orvanta_variant_text(f.toMap().value(QStringLiteral("name"))))
          _stageCueFields.push_back(ns_to_std(*name));
    const QVariant cues = payload.value(QStringLiteral("cues"));
    _stageCues = isMap(cues) ? cues.toMap() : QVariantMap();
    // Called while _stageOnNowUID still holds the previous performer, which is how applyStageOrder
    // recognises a new one.
    applyStageOrder(onNow);
  }
  if (callerChanged || chipChanged) refreshStageChip();
  // One reload shows the new marks, cues and chip together.
  if (changed || callerChanged || chipChanged) _hooks.reloadTable();
}

// Moves the rows into the stage's order and saves them once. It does nothing unless following is
// on and an order is known. An empty comingOnNow applies the order without looking for a new
// performer.
void OrvantaStageCall::applyStageOrder(const std::string& comingOnNow) {
  if (!_followStageCall || _stageOrder.empty()) return;
  std::vector<std::string> uids;
  uids.reserve(_list._rows.size());
  for (long r = 0; r < long(_list._rows.size()); ++r) uids.push_back(uidOfRow(r));
  const auto placed = stage::reorderedRows(uids, _stageOrder);
  // When no row would move, nothing is saved and no status is shown, so repeated identical orders
  // cost no disk write.
  if (!placed) return;
  // A reference to the selection the owner holds, so the assignments below change it directly.
  long& selected = _hooks.selectedRow();
  // The selection is an index, and after the move that index would mean another row. The first
  // cell's text is therefore copied before the rows are moved out.
  std::optional<std::string> selectedName;
  if (selected >= 0 && selected < long(_list._rows.size()) && !_list._rows[size_t(selected)].empty())
    selectedName = _list._rows[size_t(selected)][0];
  std::vector<OrvantaGridRow> reordered;
  reordered.reserve(placed->size());
  for (std::size_t old : *placed) reordered.push_back(std::move(_list._rows[old]));  // each row once
  _list._rows = std::move(reordered);
  if (selectedName)
    for (long r = 0; r < long(_list._rows.size()); ++r)
      if (!_list._rows[size_t(r)].empty() && _list._rows[size_t(r)][0] == *selectedName) {
        selected = r;
        break;
      }
  // A new performer on stage with the new order: selected before the one
  // save, and the announcement that follows finds them selected.
  long onStage = -1;
  if (!comingOnNow.empty() && comingOnNow != _stageOnNowUID.value_or(std::string()))
    for (long r = 0; r < long(_list._rows.size()); ++r)
      if (uidOfRow(r) == comingOnNow) {
        onStage = r;
        break;
      }
  if (onStage >= 0) selected = onStage;
  _hooks.saveGridToDisk();
  _hooks.savePersistentPaths();
  _hooks.applySearchFilter();
  _hooks.reloadTable();
  // A performer new on stage is left to selectPerformerRow below, which can also clear a search
  // that hides the row.
  if (selected >= 0 && onStage < 0) _hooks.selectModelRowIfVisible(selected, false);
  _hooks.setStatus(QStringLiteral("Veriz Arad: the order was updated"), QStringLiteral("neutral"));
  // Comes after the status about the order, so the message naming the performer is the one that
  // remains.
  if (onStage >= 0) selectPerformerRow(onStage);
}

// Gathers the facts for one row and leaves the choice of marks to stage::stageMarks. A held caller
// without a readable "online" counts as offline.
int OrvantaStageCall::stageMarksForModelRow(long row) const {
  if (row < 0 || row >= long(_list._rows.size())) return 0;
  stage::MarkFacts f;
  f.active = !_stageCallInactive;
  f.onNow = _stageOnNowUID;
  f.callerOnline = _stageCaller && orvanta_variant_bool(_stageCaller->value(QStringLiteral("online"))).value_or(false);
  f.next = _stageNextUID;
  return stage::stageMarks(f, uidOfRow(row));
}

bool OrvantaStageCall::stageScratchedForModelRow(long row) const {
  const std::string& uid = uidOfRow(row);
  // A hand-typed row has an empty uid and is never scratched, and so is an index outside the list,
  // since uidOfRow gives empty for it.
  return !_stageScratched.empty() && !uid.empty() && _stageScratched.count(uid);
}

std::vector<std::string> OrvantaStageCall::stageCueTagsForModelRow(long row) const {
  // Asked per row on each paint: without cues there is nothing to look up.
  if (_stageCues.isEmpty()) return {};
  const QString key = QStringLiteral("OrvantaShowCueTags");
  // Cue tags are shown until the preference is stored as off; reading the flag alone would not
  // tell "never set" from "off".
  const bool shown = !_prefs.hasStoredValue(key) || _prefs.boolForKey(key);
  const std::string& uid = uidOfRow(row);
  const QVariant entry = _stageCues.value(std_to_ns(uid));
  stage::CueEntry cues;
  if (isMap(entry)) {
    const QVariantMap m = entry.toMap();
    for (auto it = m.begin(); it != m.end(); ++it)
      if (it.value().typeId() == QMetaType::QString) cues[ns_to_std(it.key())] = ns_to_std(it.value().toString());
  }
  // A null entry tells cueTags that this uid has no cues. The local map outlives the call, so
  // passing its address is fine.
  return stage::cueTags(shown, !_stageCues.isEmpty(), uid, isMap(entry) ? &cues : nullptr, _stageCueFields);
}

void OrvantaStageCall::followStageCallChosen() {
  // The question is asked only where switching on would succeed. In the other cases
  // toggleFollowStageCall runs straight away and either switches off or states why it cannot
  // switch on.
  if (!_followStageCall && !_stageCallInactive && rowsHaveEventDataIDs()) {
    const long answer = _hooks.runSheet(
        QStringLiteral("Follow Veriz Arad?"),
        QStringLiteral("While following, this list updates by itself throughout the event: rows move to match the "
                       "production board, and the selected row changes when the caller puts someone on stage. The "
                       "new order is saved here and stays after you stop following. Rows you typed by hand keep "
                       "their places."),
        {QStringLiteral("Follow"), QStringLiteral("Cancel")});
    // Any other answer, closing the sheet included, leaves following as it was.
    if (answer != 1000) return;
  }
  toggleFollowStageCall();
}

// Keeps the flag, the stored preference and the menu item's tick together. It does not redraw the
// chip or the settings pane; the callers do that once their other changes are in.
void OrvantaStageCall::setFollowing(bool on) {
  _followStageCall = on;
  _prefs.setBool(QStringLiteral("OrvantaFollowStageCall"), on);
  if (QAction* item = _hooks.followItem()) item->setChecked(on);
}

void OrvantaStageCall::setFollowStageCall(bool on) {
  setFollowing(on);
  refreshStageChip();
  refreshStageSettingsPane();
}

void OrvantaStageCall::toggleFollowStageCall() {
  // Both refusals apply only while following is off, so switching off always goes through.
  if (_stageCallInactive && !_followStageCall) {
    _hooks.setStatus(QStringLiteral("Veriz Arad is disabled. Turn it on in Settings ▸ Veriz Arad first."),
                     QStringLiteral("neutral"));
    return;
  }
  if (!_stageCallInactive && !_followStageCall && !rowsHaveEventDataIDs()) {
    _hooks.setStatus(QStringLiteral("Follow Veriz Arad needs the album's Event Data lineup — List ▸ Pull List from "
                                    "Orvanta Media… first, then turn it on."),
                     QStringLiteral("error"));
    return;
  }
  setFollowing(!_followStageCall);
  if (_followStageCall) {
    // The flag has to be on already, because applyStageOrder returns at once while it is off. Its
    // own status is then replaced by the message below.
    applyStageOrder();
    _hooks.setStatus(QStringLiteral("Following Veriz Arad — the list keeps Veriz Arad's order and selects whoever the "
                                    "caller puts on."),
                     QStringLiteral("good"));
    // Catches up with whoever is on stage now, since announcements that came while following was
    // off selected nothing.
    if (_stageOnNowUID)
      stageCallMoved();
    else if (_stageNotReviewed)
      stageCallNotReviewed();
  } else {
    _hooks.setStatus(QStringLiteral("Manual — Veriz Arad's taps are shown here, List ▸ Go to Veriz Arad's Performer "
                                    "jumps to them."),
                     QStringLiteral("neutral"));
  }
  refreshStageChip();
  refreshStageSettingsPane();
}

// While following, a new performer moves the selection. Otherwise the list stays put and a status
// names them, provided they have a row here.
void OrvantaStageCall::stageCallMoved() {
  if (_followStageCall) {
    selectStageCallRow(false);
    return;
  }
  const long row = modelRowForStageCallUID();
  if (row >= 0 && !_list._rows[size_t(row)].empty())
    _hooks.setStatus(QStringLiteral("Veriz Arad: %1 is on now — List ▸ Go to Veriz Arad's Performer, or Follow Veriz "
                                    "Arad.")
                         .arg(std_to_ns(_list._rows[size_t(row)][0])),
                     QStringLiteral("neutral"));
}

void OrvantaStageCall::setStageCallActive(bool active) {
  _stageCallInactive = !active;
  if (!active) {
    // Read before the reset, which switches following off and would hide that it had been on.
    const bool wasFollowing = _followStageCall;
    resetStageCallKeepingFollow(false);
    if (wasFollowing)
      _hooks.setStatus(QStringLiteral("Follow Veriz Arad is off: Veriz Arad is disabled in Settings ▸ Veriz Arad."),
                       QStringLiteral("neutral"));
  }
  // After a deactivation the item can be chosen again once this runs with true, but following
  // itself stays off until someone turns it on.
  if (QAction* item = _hooks.followItem()) item->setEnabled(active);
  _hooks.layoutUI();
  refreshStageChip();
  refreshStageSettingsPane();
}

// Forgets what the stage reported, for a change of source or a switch-off. With keep false,
// following is switched off too, and that is written to the preferences.
void OrvantaStageCall::resetStageCallKeepingFollow(bool keep) {
  _stageOnNowUID.reset();
  _stageNotReviewed.reset();
  // Clearing the holding here also hides the banner and brings the counter up to date.
  endStageHolding();
  _stageNextUID.reset();
  _stageScratched.clear();
  _stageOrder.clear();
  _stageCues = QVariantMap();
  _stageCueFields.clear();
  _stageCaller.reset();
  _stageStarted = _stageHasLineup = _followAfterPull = false;
  if (!keep) setFollowing(false);
  // With no uid on stage there is no performer to go to; stageOnNowAnnounced enables the item
  // again.
  if (QAction* item = _hooks.goToItem()) item->setEnabled(false);
  refreshStageChip();
  refreshStageSettingsPane();
}

void OrvantaStageCall::listRestored() {
  // The order goes first, so the performer is looked up among the rows in their final places.
  applyStageOrder();
  if (_followStageCall && _stageOnNowUID)
    selectStageCallRow(false);
  else if (_followStageCall && _stageNotReviewed && !_stageHolding)
    stageCallNotReviewed();
  // A holding taken up before the window was built has no banner yet.
  refreshNotReviewedBanner();
  refreshStageChip();
}

// Gives the first row whose uid is the performer's, or -1 when nobody with a uid is on stage or
// the list has no such row.
long OrvantaStageCall::modelRowForStageCallUID() const {
  if (!_stageOnNowUID) return -1;
  for (long r = 0; r < long(_list._rows.size()); ++r)
    if (!uidOfRow(r).empty() && uidOfRow(r) == *_stageOnNowUID) return r;
  return -1;
}

// ---------------------------------------------------------------- the performer on stage and the holding

stage::NotReviewed OrvantaStageCall::stageNotReviewedStruct(const QVariant& value) {
  stage::NotReviewed n;
  if (!isMap(value)) return n;
  const QVariantMap m = value.toMap();
  auto field = [&m](const char* key) {
    const QVariant v = m.value(QLatin1String(key));
    // Only texts are taken here; a number gives an empty field, unlike notReviewedFromJson, which
    // turns numbers into text.
    return v.typeId() == QMetaType::QString ? ns_to_std(v.toString()) : std::string();
  };
  n.present = true;
  n.uid = field("uid");
  n.number = field("number");
  n.name = field("name");
  n.message = field("message");
  n.reason = field("reason");
  n.reviewed_uid = field("reviewed_uid");
  return n;
}

void OrvantaStageCall::stageOnNowAnnounced(const QVariantMap& payload) {
  const QString uid = text(payload, "uid");
  const QVariant nrValue = payload.value(QStringLiteral("notReviewed"));
  const stage::NotReviewed nr = stageNotReviewedStruct(nrValue);
  // A uid takes precedence over the not-reviewed entry, and an entry naming nobody cannot be held,
  // because its folder name would have no label.
  const bool holdable = uid.isEmpty() && nr.present && stage::namesSomeone(nr);
  // This and the next assignment replace both fields on each announcement, and at most one of them
  // is set afterwards.
  _stageOnNowUID = uid.isEmpty() ? std::nullopt : std::optional<std::string>(ns_to_std(uid));
  _stageNotReviewed = holdable ? std::optional<QVariantMap>(nrValue.toMap()) : std::nullopt;
  if (QAction* item = _hooks.goToItem()) item->setEnabled(_stageOnNowUID.has_value());
  // The rows' marks are worked out from _stageOnNowUID, so the reload must follow its assignment.
  _hooks.reloadTable();
  if (!uid.isEmpty()) {
    // The holding ends before the new performer is selected, so the banner and the folder no
    // longer speak of the previous one.
    endStageHolding();
    refreshStageChip();
    stageCallMoved();
    const long row = modelRowForStageCallUID();
    // Shown after stageCallMoved, so this fuller message replaces the plain one. It tells that the
    // performer was matched to a row under another name or number.
    if (nr.present && !nr.message.empty() && (nr.reason == "name_changed" || nr.reason == "resolved_by_name") &&
        row >= 0 && !_list._rows[size_t(row)].empty()) {
      // Trimming the joined text handles a missing half: number "12" without a name gives "12",
      // and with both empty the uid stands in.
      std::string as = orvanta_trim(nr.number + " " + nr.name);
      if (as.empty()) as = ns_to_std(uid);
      _hooks.setStatus(QStringLiteral("Veriz Arad: %1 — on stage as %2. %3")
                           .arg(std_to_ns(_list._rows[size_t(row)][0]), std_to_ns(as), std_to_ns(nr.message)),
                       QStringLiteral("neutral"));
    }
  } else if (holdable) {
    stageCallNotReviewed();
  } else {
    // The stage clearing keeps a holding; a source taken over that has no
    // not-reviewed performer on stage ends it, so photos follow what the card says.
    if (orvanta_variant_bool(payload.value(QStringLiteral("sourceChanged"))).value_or(false) && _stageHolding)
      endStageHoldingForNewSource(orvanta_variant_bool(payload.value(QStringLiteral("hub"))).value_or(false));
    refreshStageChip();
  }
}

// Needs a holding in place, as it is read without a test.
void OrvantaStageCall::endStageHoldingForNewSource(bool viaHub) {
  const stage::NotReviewed held = stageNotReviewedStruct(*_stageHolding);
  const QString label = std_to_ns(stage::notReviewedLabel(held));
  // Label and folder are taken before endStageHolding clears what they are built from.
  const QString folder = stageHoldingFolderName().value_or(QString());
  const QString source = std_to_ns(stage::stageSourceLabel(viaHub));
  endStageHolding();
  _hooks.setStatus(QStringLiteral("Veriz Arad now follows %1, where %2 is not on stage: new photos no longer go to "
                                  "\"%3\". Click a name to file by hand.")
                       .arg(source, label, folder),
                   QStringLiteral("error"));
  orvanta_field_log(
      QStringLiteral("[Orvanta][STAGE] holding for %1 ended: %2 does not have them on stage").arg(label, source));
}

// Reacts to a performer without a reviewed row. Following starts a holding and clears the
// selection; otherwise only the chip and a status report it, and the selection is kept.
void OrvantaStageCall::stageCallNotReviewed() {
  if (!_stageNotReviewed) return;
  const stage::NotReviewed nr = stageNotReviewedStruct(*_stageNotReviewed);
  const QString label = std_to_ns(stage::notReviewedLabel(nr));
  const QString explanation =
      nr.message.empty() ? QStringLiteral("It isn't in the reviewed list yet — update it on Event Data in Orvanta Media.")
                         : std_to_ns(nr.message);
  if (!_followStageCall) {
    refreshStageChip();
    _hooks.setStatus(QStringLiteral("Veriz Arad: %1 is on stage, not in the reviewed list. %2").arg(label, explanation),
                     QStringLiteral("error"));
    return;
  }
  if (_hooks.testShotMode()) _hooks.setTestShotMode(false, QStringLiteral("Veriz Arad moved on"));
  // Set before the banner and the folder name are asked for below, since both are built from the
  // holding.
  _stageHolding = *_stageNotReviewed;
  // With no row selected, the previous performer no longer counts as current. The hooks after this
  // line bring the table, note field, paths and counter to that state.
  _hooks.selectedRow() = -1;
  _hooks.deselectAll();
  _hooks.syncNoteFieldToSelection();
  _hooks.updatePathLabels();
  _hooks.updateControls();
  _hooks.refreshCounterDisplayForSelection();
  refreshNotReviewedBanner();
  refreshStageChip();
  const QString folder = stageHoldingFolderName().value_or(QString());
  _hooks.setStatus(QStringLiteral("Not reviewed: %1 is on stage — new photos go to \"%2\", not anyone else's folder. %3")
                       .arg(label, folder, explanation),
                   QStringLiteral("error"));
  orvanta_field_log(QStringLiteral("[Orvanta][STAGE] holding: %1 (%2) on stage with no reviewed row; filing to %3")
                        .arg(label, std_to_ns(nr.reason), folder));
}

std::optional<QString> OrvantaStageCall::stageHoldingFolderName() const {
  if (!_stageHolding) return std::nullopt;
  // The name goes through sanitize_filename as a whole, prefix included, so characters from the
  // number or name cannot break the folder name.
  return std_to_ns(sanitize_filename(stage::holdingFolderName(stageNotReviewedStruct(*_stageHolding))));
}

void OrvantaStageCall::endStageHolding() {
  // Returning early makes the call harmless without a holding, so callers need not test first, and
  // the counter is not refreshed for nothing.
  if (!_stageHolding) return;
  _stageHolding.reset();
  refreshNotReviewedBanner();
  _hooks.refreshCounterDisplayForSelection();
}

void OrvantaStageCall::refreshNotReviewedBanner() {
  OrvantaLabel* banner = _hooks.views().banner;
  if (!banner) return;
  if (_stageHolding) {
    const QString t = std_to_ns(stage::holdingBanner(stageNotReviewedStruct(*_stageHolding)));
    banner->setText(t);
    banner->setToolTip(t);
  }
  // Hidden while holding, or shown while not, means the banner is in the wrong state. Panes are
  // laid out again only on that flip, not on each change of text.
  if (banner->isHidden() == _stageHolding.has_value()) {
    banner->setVisible(_stageHolding.has_value());
    _hooks.layoutPaneSubviews();
  }
}

void OrvantaStageCall::goToStageCallPerformer() {
  if (_stageOnNowUID)
    selectStageCallRow(true);
  else
    _hooks.setStatus(QStringLiteral("Veriz Arad has nobody on now."), QStringLiteral("neutral"));
}

// Called with true for the user's own command and with false while following. The command reports
// a missing row as an error and selects again even if the row is already current.
void OrvantaStageCall::selectStageCallRow(bool explicitly) {
  const long row = modelRowForStageCallUID();
  if (row < 0) {
    _hooks.setStatus(QStringLiteral("Veriz Arad's performer isn't in this list — List ▸ Pull List from Orvanta Media… "
                                    "brings the album's lineup with its ids."),
                     explicitly ? QStringLiteral("error") : QStringLiteral("neutral"));
    return;
  }
  // Following repeats this call for the same performer, and stopping here avoids another save and
  // status message.
  if (!explicitly && row == _hooks.selectedRow()) return;
  selectPerformerRow(row);
}

// Makes the row current and brings whatever depends on it up to date. The row must be a valid
// index into the list.
void OrvantaStageCall::selectPerformerRow(long row) {
  long& selected = _hooks.selectedRow();
  // A negative display row means a search hides this one. The search is cleared and the filter
  // applied again first, so there is a visible row to select.
  if (_hooks.displayRowForModelRow(row) < 0) {
    _hooks.clearSearchField();
    _hooks.applySearchFilter();
    _hooks.reloadTable();
  }
  // The selection is stored before the hooks below run, so those that look at it find the new row.
  selected = row;
  _hooks.selectModelRowIfVisible(row, true);
  _hooks.savePersistentPaths();
  _hooks.syncNoteFieldToSelection();
  _hooks.updatePathLabels();
  _hooks.updateControls();
  const std::string name = _list._rows[size_t(row)].empty() ? std::string() : _list._rows[size_t(row)][0];
  _hooks.setStatus(QStringLiteral("Veriz Arad: now shooting %1.").arg(std_to_ns(name)), QStringLiteral("good"));
}

// ---------------------------------------------------------------- the chip, the card and the status

void OrvantaStageCall::stageStatusReceived(const QVariantMap& p) {
  const bool hub = orvanta_variant_bool(p.value(QStringLiteral("hub"))).value_or(false);
  // A payload without a readable status counts as 0, which stageChipClicked treats like any other
  // answer that is not 200.
  const long status = long(orvanta_variant_integer(p.value(QStringLiteral("status"))).value_or(0));
  if (orvantaApplyStageStatus(_stage, hub, status, orvanta_variant_text(p.value(QStringLiteral("diag")))))
    refreshStageChip();
}

// Takes a snapshot of the state for the rules that choose texts and colours. It searches the rows
// for ids and for the performer, so a caller that needs several answers should gather once and
// reuse the result.
stage::StageFacts OrvantaStageCall::facts() const {
  stage::StageFacts f;
  f.http = _stage.http;
  f.viaHub = _stage.viaHub;
  f.hasLineup = _stageHasLineup;
  f.rowsHaveIds = rowsHaveEventDataIDs();
  f.following = _followStageCall;
  if (_stageHolding) f.holding = stageNotReviewedStruct(*_stageHolding);
  if (_stageNotReviewed) f.notReviewed = stageNotReviewedStruct(*_stageNotReviewed);
  f.callerPresent = _stageCaller.has_value();
  if (_stageCaller) {
    f.callerOnline = orvanta_variant_bool(_stageCaller->value(QStringLiteral("online"))).value_or(false);
    const QVariant name = _stageCaller->value(QStringLiteral("name"));
    if (name.typeId() == QMetaType::QString) f.callerName = ns_to_std(name.toString());
  }
  f.started = _stageStarted;
  f.onStageRowInList = modelRowForStageCallUID() >= 0;
  return f;
}

int OrvantaStageCall::callerIndicator() const { return stage::callerIndicator(facts()); }

QString OrvantaStageCall::callerIndicatorText() const { return std_to_ns(stage::callerIndicatorText(facts())); }

QString OrvantaStageCall::stageSourceLabel() const { return std_to_ns(stage::stageSourceLabel(_stage.viaHub)); }

QPixmap OrvantaStageCall::announcerIconForIndicator(int indicator) {
  const OrvantaColor tint = indicator == 1   ? OrvantaTheme::greenColor()
                            : indicator == 2 ? OrvantaTheme::redColor()
                                             : orvanta_theme_help();
  const auto image = symbolImage(QStringLiteral("megaphone.fill"), 13, tint);
  if (!image) return {};
  QPixmap pixmap = image->pixmap();
  // Only 0 is crossed out; 1 is green, 2 is red, and other values keep the muted colour without a
  // stroke.
  if (indicator != 0) return pixmap;
  // Crossed out: a stroke from one point inside the top-left corner to one
  // inside the bottom-right.
  const QSizeF size = pixmap.deviceIndependentSize();
  // QPixmap shares its data until it is painted on, so the stroke lands on this copy and not on
  // the symbol's own image. The coordinates are logical points, which is why the size is taken
  // independent of the screen's scale.
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(tint.color(), 1.6);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.drawLine(QPointF(1, 1), QPointF(size.width() - 1, size.height() - 1));
  return pixmap;
}

// Recomputes the chip, the settings status line and the card from one set of facts. It does
// nothing without a chip, and each other view is tested on its own, so a partly built window is
// accepted.
void OrvantaStageCall::refreshStageChip() {
  const OrvantaStageViews v = _hooks.views();
  if (!v.chip) return;
  const bool signedInSyncOn = _hooks.cloudSignedInSyncOn();
  // The card should be visible exactly when signed in with sync on and active. Equality with
  // isHidden means it is in the wrong state, so the window is laid out again.
  if (v.card && v.card->isHidden() == (signedInSyncOn && !_stageCallInactive)) _hooks.layoutUI();
  if (!signedInSyncOn) {
    v.chip->hide();
    if (v.chipHit) v.chipHit->hide();
    // The line is stored before the pane is refreshed, so the pane can pick up the new text.
    _stageStatusLine = QStringLiteral("Not signed in to Orvanta Media\nSign in (Orvanta Media section) and choose the "
                                      "event's album to use Veriz Arad.");
    refreshStageSettingsPane();
    return;
  }
  const stage::StageFacts f = facts();
  const stage::Look chip = stage::chipLook(f);
  const QString chipText = std_to_ns(chip.text), explanation = std_to_ns(chip.explanation);
  const QString diag = _stage.diag.value_or(QString());

  const bool dark = OrvantaTheme::isDarkMode();
  OrvantaStyledText t;
  t.append(QStringLiteral("● "), orvanta_bold_system_font(10), lookColour(chip.colour));
  t.append(QStringLiteral("Veriz Arad  "), orvanta_semibold_system_font(10), orvanta_theme_help());
  t.append(chipText, orvanta_semibold_system_font(10), OrvantaTheme::primaryTextColor());
  if (_stage.viaHub) t.append(QStringLiteral(" · WiFi"), orvanta_semibold_system_font(10), orvanta_theme_help());
  v.chip->setStyledText(t);
  v.chip->setAlignment(Qt::AlignCenter);
  OrvantaLayer::of(v.chip)->background =
      OrvantaColor::fixed(dark ? QColor::fromRgbF(1, 1, 1, 0.07f) : QColor::fromRgbF(0, 0, 0, 0.045f));
  OrvantaLayer::of(v.chip)->update();
  v.chip->setToolTip(diag.isEmpty() ? explanation : QStringLiteral("%1\n\n%2").arg(explanation, diag));

  // Settings' status line takes no click: its words name the section's buttons.
  const stage::Look line = stage::chipLook(f, stage::LookPlace::Settings);
  // One arg call fills the places together, so a "%1" inside an explanation or diagnosis is not
  // taken for a placeholder.
  _stageStatusLine = QStringLiteral("%1 · from %2\n%3%4")
                         .arg(std_to_ns(line.text), stageSourceLabel(), std_to_ns(line.explanation),
                              diag.isEmpty() ? QString() : QStringLiteral("\n") + diag);
  refreshStageSettingsPane();

  const stage::Look card = stage::cardLook(f);
  const OrvantaColor colour = lookColour(card.colour);
  if (v.cardValue) {
    v.cardValue->setFont(orvanta_bold_system_font(12));
    v.cardValue->setText(std_to_ns(card.text));
    v.cardValue->setTextColor(colour);
  }
  // The facts already gathered: each gathering walks the whole list.
  const QString indicatorText = std_to_ns(stage::callerIndicatorText(f));
  if (v.cardIcon) {
    v.cardIcon->setPixmap(announcerIconForIndicator(stage::callerIndicator(f)));
    v.cardIcon->setAccessibleName(indicatorText);
    v.cardIcon->setToolTip(indicatorText);
  }
  if (v.card) {
    OrvantaLayer* layer = OrvantaLayer::of(v.card);
    // These three colours get a thicker, coloured border; the rest keep the soft one, so the card
    // stands out only for a state worth noticing.
    const bool strong = card.colour == "red" || card.colour == "orange" || card.colour == "green";
    layer->borderColor = strong ? colour : OrvantaTheme::softBorderColor();
    layer->borderWidth = strong ? 1.5 : 1.0;
    layer->update();
  }
  if (v.cardSwitch) {
    // The switch is set from the flag and not from the last click, which puts it back after a
    // refused or cancelled change.
    v.cardSwitch->setOn(_followStageCall);
    v.cardSwitch->setToolTip(_followStageCall ? QStringLiteral("Following Veriz Arad — switch off for manual control")
                                              : QStringLiteral("Manual — switch on to follow Veriz Arad"));
  }
  if (v.cardTitle) {
    v.cardTitle->setText(_stage.viaHub ? QStringLiteral("Veriz Arad · Venue Wi-Fi") : QStringLiteral("Veriz Arad"));
    // A narrow card says less, never a word cut in two; the card's tooltip
    // names the source in full.
    v.cardTitle->setShorterTexts(_stage.viaHub ? QStringList{QStringLiteral("Veriz Arad · Wi-Fi"),
                                                             QStringLiteral("Veriz Arad")}
                                               : QStringList());
  }
  if (v.cardHit)
    v.cardHit->setToolTip(QStringLiteral("Veriz Arad — %1\n%2\nSource: %3\n\n%4")
                              .arg(chipText, indicatorText, stageSourceLabel(), explanation));
  if (v.chipHit) {
    v.chipHit->setToolTip(explanation);
    v.chipHit->show();
  }
  v.chip->show();
  layoutStageChip();
}

void OrvantaStageCall::layoutStageChip() {
  const OrvantaStageViews v = _hooks.views();
  // The card says it all; the chip keeps no room while the card exists.
  if (!v.card) return;
  // An empty rectangle takes the chip and its click area off the window even though
  // refreshStageChip has just shown them.
  if (v.chip) v.chip->setGeometry(QRect());
  if (v.chipHit) v.chipHit->setGeometry(QRect());
}

void OrvantaStageCall::stageChipClicked() {
  // Following can be offered only with a good answer and a lineup; any other state leads to the
  // settings tab, where the connection is dealt with.
  if (_stage.http == 200 && _stageHasLineup) {
    if (rowsHaveEventDataIDs()) {
      followStageCallChosen();
    } else {
      // Noted before the pull is started, so the wish to follow is already in place should the
      // list arrive during the call.
      _followAfterPull = true;
      _hooks.pullListFromOrvantaMedia();
    }
    return;
  }
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineShowSettingsTab"));
}

void OrvantaStageCall::stageCardSwitchToggled() {
  stageChipClicked();
  // The click has already moved the switch. If the user cancelled or following was refused, this
  // sets it back to the real state.
  refreshStageChip();
}
