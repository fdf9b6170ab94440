/*
 * Turns button tags from the settings groups into the save mode, the stored preferences and a
 * request to the camera worker, and keeps the next-image counter and its card title in step with
 * the selected row. Everything on screen is read and written through the hooks. The save mode
 * lives only in this object, while the numbering mode and the backup and favourite formats go to
 * the preferences. Handlers store a choice first and call the hooks afterwards, so what the hooks
 * read back is already the new value.
 */
#include "tether/filing/capture_settings.h"

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "platform/preferences/preferences.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"

namespace {
// The counter looks up folders by this cleaned form of a row's name, so both places that derive a
// folder from a row must go through it to arrive at the same one.
QString cleaned(const QString& name) { return std_to_ns(sanitize_filename(ns_to_std(name))); }
}  // namespace

OrvantaCaptureSettings::OrvantaCaptureSettings(OrvantaFilingHooks& hooks, OrvantaPreferences& prefs)
    : _hooks(hooks), _prefs(prefs) {}

// The tags are the values _saveModeIndex takes, so a new or reordered choice also needs
// selectedSaveModeLower and the range check in selectDestination changed.
std::vector<OrvantaCaptureSettings::Choice> OrvantaCaptureSettings::destinationChoices() {
  return {{0, QStringLiteral("Both"), QStringLiteral("Save to the camera card AND the computer")},
          {1, QStringLiteral("Disk"), QStringLiteral("Save to the computer only")},
          {2, QStringLiteral("Card"), QStringLiteral("Save to the camera card only")}};
}

// The tags index the two arrays in selectCameraFileType. The order differs from formatChoices: tag
// 0 is Both here but RAW there, so tags can't be passed between the groups.
std::vector<OrvantaCaptureSettings::Choice> OrvantaCaptureSettings::cameraFileTypeChoices() {
  return {{0, QStringLiteral("Both"), {}}, {1, QStringLiteral("RAW"), {}}, {2, QStringLiteral("JPEG"), {}}};
}

std::vector<OrvantaCaptureSettings::Choice> OrvantaCaptureSettings::numberingChoices() {
  return {{0, QStringLiteral("Continuous"), QStringLiteral("One image number shared across all names")},
          {1, QStringLiteral("Per name"),
           QStringLiteral("Each name's folder numbers from 0001 and resumes where it left off")}};
}

// The tags are turned into stored words by formatKeyForTag and must stay in its order.
std::vector<OrvantaCaptureSettings::Choice> OrvantaCaptureSettings::formatChoices() {
  return {{0, QStringLiteral("RAW"), {}}, {1, QStringLiteral("JPEG"), {}}, {2, QStringLiteral("Both"), {}}};
}

QString OrvantaCaptureSettings::selectedSaveModeLower() const {
  if (_saveModeIndex == 1) return QStringLiteral("disk");
  if (_saveModeIndex == 2) return QStringLiteral("card");
  return QStringLiteral("both");
}

// Needs both a connected camera and a file type known for it; an empty type means there is no
// setting to change.
bool OrvantaCaptureSettings::cameraFileTypeControlApplies() const {
  return _hooks.cameraConnected() && !_hooks.cameraFileType().isEmpty();
}

// Any stored value other than "perfolder", including none at all, counts as continuous numbering.
bool OrvantaCaptureSettings::perFolderNumbering() const {
  return _prefs.stringForKey(kOrvantaNumberingMode) == QLatin1String("perfolder");
}

QString OrvantaCaptureSettings::backupFormatPref() const {
  QString v = _prefs.stringForKey(kOrvantaBackupFormat);
  return v.isEmpty() ? QStringLiteral("both") : v;
}

QString OrvantaCaptureSettings::favoriteFormatPref() const {
  QString v = _prefs.stringForKey(kOrvantaFavoriteFormat);
  return v.isEmpty() ? QStringLiteral("both") : v;
}

// Any tag other than 0 and 1 gives "both", so an unexpected tag widens the choice rather than
// dropping a format.
QString OrvantaCaptureSettings::formatKeyForTag(long tag) {
  if (tag == 0) return QStringLiteral("raw");
  if (tag == 1) return QStringLiteral("jpeg");
  return QStringLiteral("both");
}

// A missing or out-of-range tag keeps the current mode, but both hooks still run, so the buttons
// are redrawn from the mode in force.
void OrvantaCaptureSettings::selectDestination(std::optional<long> tag) {
  if (tag && *tag >= 0 && *tag <= 2) _saveModeIndex = *tag;
  _hooks.updateControls();
  _hooks.saveModeChanged();
}

void OrvantaCaptureSettings::selectCameraFileType(std::optional<long> tag) {
  // The range check must come before the tag is used as an index into the three-entry arrays
  // below.
  if (!tag || !cameraFileTypeControlApplies() || *tag < 0 || *tag > 2) return;
  static const char* values[] = {"both", "raw", "jpeg"};
  static const char* shown[] = {"RAW + JPEG", "RAW", "JPEG"};
  const QString value = QString::fromLatin1(values[*tag]);
  // Tag 1, for example, sends "SET_FILE_TYPE|raw". Nothing is stored here: this only asks the
  // camera, and the status line says so.
  _hooks.sendWorkerLine(QStringLiteral("SET_FILE_TYPE|") + value);
  orvanta_field_log(QStringLiteral("[Orvanta][CAMERA] file type asked of the camera: %1").arg(value));
  _hooks.setStatus(QStringLiteral("Asking the camera to shoot %1…").arg(QString::fromUtf8(shown[*tag])),
                   QStringLiteral("busy"));
}

void OrvantaCaptureSettings::selectNumbering(std::optional<long> tag) {
  // Stored before the refresh, which reads the mode back. Switching to continuous leaves the
  // counter's number as it was, since the refresh recalculates it only for per-name numbering.
  if (tag) _prefs.setString(kOrvantaNumberingMode, *tag == 1 ? QStringLiteral("perfolder") : QStringLiteral("continuous"));
  refreshCounterDisplayForSelection();
  _hooks.layoutSettingsContentSplit();
  _hooks.updateControls();
}

void OrvantaCaptureSettings::selectBackupFormat(std::optional<long> tag) {
  if (tag) _prefs.setString(kOrvantaBackupFormat, formatKeyForTag(*tag));
  _hooks.updateControls();
}

void OrvantaCaptureSettings::selectFavoriteFormat(std::optional<long> tag) {
  if (tag) _prefs.setString(kOrvantaFavoriteFormat, formatKeyForTag(*tag));
  _hooks.updateControls();
}

void OrvantaCaptureSettings::startNumberChanged() {
  const long n = orvanta::tether::startNumberFromText(ns_to_std(_hooks.startNumberText()));
  // The parsed number, not the typed text, goes back into the field, so the field and the counter
  // show the same value.
  const QString text = QString::number(n);
  _hooks.setStartNumberText(text);
  _hooks.setCounterText(text);
  _hooks.savePersistentPaths();
  _hooks.setStatus(
      QStringLiteral("The next photo will be number %1. A number a folder already has is skipped, never overwritten.")
          .arg(n),
      QStringLiteral("neutral"));
  orvanta_field_log(QStringLiteral("[Orvanta] starting number set to %1 in Settings (continuous numbering)").arg(n));
}

void OrvantaCaptureSettings::resetImageNumber() {
  // Ends an edit in progress before the counter is given its new text.
  _hooks.endCounterEditing();
  const bool perName = perFolderNumbering();
  if (perName) {
    refreshCounterDisplayForSelection();
    _hooks.setStatus(QStringLiteral("Next Image # reset to %1 — the next free number in the selected name's folder.")
                         .arg(_hooks.counterText()),
                     QStringLiteral("neutral"));
  } else {
    _hooks.setCounterText(QStringLiteral("1"));
    _hooks.setStatus(QStringLiteral("Next Image # reset to 1. A number a folder already has is skipped, never overwritten."),
                     QStringLiteral("neutral"));
  }
  // Reads the counter back instead of assuming 1, because in per-name mode the refresh may have
  // set another number.
  orvanta_field_log(QStringLiteral("[Orvanta] image number reset by the operator → %1 (%2 numbering)")
                        .arg(_hooks.counterText(), perName ? QStringLiteral("per-name") : QStringLiteral("continuous")));
  _hooks.savePersistentPaths();
  _hooks.updateControls();
}

std::optional<OrvantaCaptureSettings::CounterFolder> OrvantaCaptureSettings::counterFolder() const {
  const long row = _hooks.selectedRow();
  std::optional<CounterFolder> out;
  if (row >= 0 && row < _hooks.rowCount()) {
    if (auto name = _hooks.rowFileName(row)) {
      const QString base = cleaned(*name);
      const QString folder = _hooks.suffixedFolderNameFor(base);
      // A differing folder name counts as redirected only once the row has photos. If "Anna" maps
      // to "Anna_B", a row with 3 captures is redirected and one with 0 is not.
      if (!folder.isEmpty()) out = CounterFolder{folder, folder != base && _hooks.capturedForModelRow(row) > 0, false};
    }
  }
  // The holding folder is a fallback: a selected row that yields a folder takes precedence over
  // whoever is on stage.
  if (!out && _hooks.stageHolding()) {
    const QString holding = _hooks.stageHoldingFolderName();
    if (!holding.isEmpty()) out = CounterFolder{holding, true, true};
  }
  return out;
}

// Works in two independent parts: the card title is updated in either numbering mode, the number
// only in per-name mode.
void OrvantaCaptureSettings::refreshCounterDisplayForSelection() {
  auto folder = counterFolder();
  if (_hooks.hasCounterCardTitle()) {
    if (folder && folder->redirected) {
      // The holding text has its wording adapted before the folder name is inserted, so the name
      // itself is shown unchanged.
      const QString tooltip =
          folder->holding
              ? orvantaLinuxWords(
                    QStringLiteral("Veriz Arad has someone on stage who is not in the reviewed list — new photos go to "
                                   "\"%1\" (kept on this Mac). Click a name to file there instead."))
                    .arg(folder->name)
              : QStringLiteral(
                    "Tags are ON — new photos will save to \"%1\", not the selected folder. Turn the tag "
                    "chips off to add to the selected folder.")
                    .arg(folder->name);
      _hooks.setCounterCardTitle(QStringLiteral("→ %1").arg(folder->name), QStringLiteral("orange"), tooltip);
    } else {
      _hooks.setCounterCardTitle(QStringLiteral("✎ Next Image #"), QStringLiteral("OrvantaHelp"),
                                 QStringLiteral("Next photo number"));
    }
  }
  if (!perFolderNumbering()) return;
  const long row = _hooks.selectedRow();
  const QString target = _hooks.targetDir();
  // Without a valid row or a target folder there is nothing to count, and the counter keeps its
  // present text.
  if (row < 0 || row >= _hooks.rowCount() || !_hooks.rowFileName(row) || target.isEmpty()) return;
  const QString base = cleaned(*_hooks.rowFileName(row));
  const QString name = _hooks.suffixedFolderNameFor(base);
  if (name.isEmpty()) return;
  const std::string dir = orvanta::tether::appendingPathComponent(ns_to_std(target), ns_to_std(name));
  const long highest = orvanta::tether::maxNumberedIndexInFolder(dir, ns_to_std(name));
  // One past the highest number found, so gaps are not refilled: a folder holding 1, 2 and 5 gives
  // 6. With no numbered photo it starts at 1.
  _hooks.setCounterText(QString::number(highest > 0 ? highest + 1 : 1));
}
