// Favourites: a starred photo is copied into the Favorites folder; starring
// it again takes the star and its copies away.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include "base/qt/favorite_key.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"
#include "tether/station/station.h"

namespace {

const QString kFavoritesDirKey = QStringLiteral("OrvantaFavoritesDir");
const QString kFavoritedPathsKey = QStringLiteral("OrvantaFavoritedPaths");
// Maps a starred photo's path to the list of copies made for it, which is how the right files are
// found when the star is taken away.
const QString kFavoriteCopiesKey = QStringLiteral("OrvantaFavoriteCopies");
const QString kFavoriteKeyKey = QStringLiteral("OrvantaFavoriteKey");

std::optional<QString> sibling(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  return std_to_ns(*s);
}

bool isRaw(const QString& p) { return orvanta::tether::isRawPath(ns_to_std(p)); }

// The photo the online side knows: the JPEG of a RAW frame when there is one.
QString servicePathFor(const QString& photo) {
  if (isRaw(photo))
    if (auto j = sibling(orvanta::tether::jpegSiblingForPath(ns_to_std(photo)))) return *j;
  return photo;
}

void postFavorite(const QString& path, bool desired) {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineFavorite"),
                                                  QVariantMap{{"path", path}, {"desired", desired}});
}

// The folder's free name for a copy; past 999 the last candidate, whose copy fails.
QString favoriteDestination(const QString& folder, const QString& fileName) {
  QString dest = folder + u'/' + fileName;
  const QString stem = std_to_ns(orvanta::tether::deletingPathExtension(ns_to_std(fileName)));
  const QString ext = std_to_ns(orvanta::tether::pathExtension(ns_to_std(fileName)));
  // exists() follows links, so a dangling link needs its own test to count as taken. With
  // IMG_1.JPG there, the candidates run IMG_1_2.JPG, IMG_1_3.JPG and so on.
  for (long n = 2; QFileInfo::exists(dest) || QFileInfo(dest).isSymLink(); ++n) {
    dest = folder + u'/' + (ext.isEmpty() ? QStringLiteral("%1_%2").arg(stem).arg(n)
                                          : QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(ext));
    // The candidate ending in _999 is returned untested; copyFileNoReplace decides whether its
    // name is free.
    if (n >= 999) break;
  }
  return dest;
}

}  // namespace

// Two missing names are equal, and a missing name differs from an empty one. NFC makes an accented
// letter match whether it is stored as one code point or as a letter plus accent.
bool orvanta_same_name(const std::optional<QString>& a, const std::optional<QString>& b) {
  if (!a || !b) return !a && !b;
  return orvanta_nfc(ns_to_std(*a)) == orvanta_nfc(ns_to_std(*b));
}

// Must run before marks are stored over older ones: it sets the flag that lets saveFavoritesState
// write when something is already saved. Stored entries that are not strings are skipped.
void OrvantaTetherStation::restoreFavoritesState() {
  _favoritesDir = _prefs.stringForKey(kFavoritesDirKey);
  _favoritedPaths.clear();
  for (const QVariant& v : _prefs.arrayForKey(kFavoritedPathsKey))
    if (v.typeId() == QMetaType::QString) _favoritedPaths.insert(v.toString());
  _favoriteCopies = _prefs.dictionaryForKey(kFavoriteCopiesKey);
  _favoritesRestored = true;
}

void OrvantaTetherStation::saveFavoritesState() {
  // Before the saved marks are read, writing would put an empty set over them.
  if (!_favoritesRestored &&
      (_prefs.hasStoredValue(kFavoritedPathsKey) || _prefs.hasStoredValue(kFavoriteCopiesKey)))
    return;
  _favoritesRestored = true;  // what is stored from now on is this run's
  QVariantList paths;
  for (const QString& p : _favoritedPaths) paths << p;
  _prefs.setArray(kFavoritedPathsKey, paths);
  _prefs.setDictionary(kFavoriteCopiesKey, _favoriteCopies);
}

void OrvantaTetherStation::chooseFavoritesFolder() {
  const QString chosen = _hooks.chooseFolder(QStringLiteral("Choose Favorites Folder"), QStringLiteral("Use for Favorites"),
                                             QString(), _favoritesDir, true);
  if (chosen.isEmpty()) return;
  _favoritesDir = chosen;
  _prefs.setString(kFavoritesDirKey, chosen);
  _hooks.refreshSettingsPaths();
  _hooks.updateControls();
  status(QStringLiteral("Favorites folder set"), "good");
}

bool OrvantaTetherStation::favoritesAvailableOrWarn() {
  if (_favoritesDir.isEmpty()) return false;
  int state = _favDirState != 0 ? _favDirState : _hooks.stateOfDirectory(_favoritesDir);
  if (state == 1) return true;
  // An offline drive ends here, before mkpath, which could otherwise create the folder on the
  // local disk where the drive belongs.
  if (state == 2) {
    status(QStringLiteral("Favorites drive is offline — favorite not saved. Reconnect the drive."), "error");
    return false;
  }
  QDir().mkpath(_favoritesDir);
  state = _hooks.stateOfDirectory(_favoritesDir);
  _favDirState = state;
  if (state == 1) {
    status(QStringLiteral("Favorites folder was missing — recreated it and continued."), "neutral");
    return true;
  }
  status(QStringLiteral("Favorites folder is unavailable — favorite not saved."), "error");
  return false;
}

void OrvantaTetherStation::openFavoritesFolder() {
  if (_favoritesDir.isEmpty()) chooseFavoritesFolder();
  if (!_favoritesDir.isEmpty() && favoritesAvailableOrWarn()) _hooks.revealInFileManager(_favoritesDir);
}

// Picks the files by the chosen format, copies them under free names and records the star once at
// least one copy exists. Nothing is recorded when no copy was made.
void OrvantaTetherStation::saveFavoriteImage() {
  const QString photo = currentPreview();
  if (photo.isEmpty() || !QFileInfo::exists(photo)) {
    status(QStringLiteral("No photo to favorite"), "neutral");
    return;
  }
  // Comes before the folder checks, so a star can be taken away while the Favorites drive is
  // offline.
  if (_favoritedPaths.contains(photo)) {
    unfavoriteCurrentPhoto();
    return;
  }
  if (_favoritesDir.isEmpty()) chooseFavoritesFolder();
  if (_favoritesDir.isEmpty()) return;
  if (!favoritesAvailableOrWarn()) return;

  const std::string p = ns_to_std(photo);
  const bool raw = isRaw(photo);
  // The pair is built from whichever half is shown: for a RAW its JPEG sibling is looked up,
  // otherwise the RAW sibling. A photo that is not RAW takes the jpeg place whatever its type.
  const std::optional<QString> jpeg = raw ? sibling(orvanta::tether::jpegSiblingForPath(p)) : std::optional(photo);
  const std::optional<QString> rawFile = raw ? std::optional(photo) : sibling(orvanta::tether::rawSiblingForPath(p));
  const QString format = _hooks.favoriteFormat();
  QStringList files;
  if (format == QLatin1String("raw")) {
    if (rawFile) files << *rawFile;
  } else if (format == QLatin1String("jpeg")) {
    if (jpeg) files << *jpeg;
  } else {
    if (jpeg) files << *jpeg;
    if (rawFile) files << *rawFile;
  }
  // The wanted format may not exist: with "raw" chosen and a lone JPEG on screen, the JPEG itself
  // is copied.
  if (files.isEmpty()) files << photo;

  QStringList made;
  QString lastError;
  for (const QString& f : files) {
    if (!QFileInfo::exists(f)) continue;
    const QString dest = favoriteDestination(_favoritesDir, QFileInfo(f).fileName());
    // Never over an existing file: a taken name fails.
    const orvanta::tether::MoveResult copy = orvanta::tether::copyFileNoReplace(ns_to_std(f), ns_to_std(dest));
    if (copy.ok)
      made << dest;
    else
      lastError = std_to_ns(copy.error);
  }
  if (made.isEmpty()) {
    _hooks.showAlert(QStringLiteral("Favorite Failed"),
                     lastError.isEmpty() ? QStringLiteral("Could not copy the photo.") : lastError);
    return;
  }
  // The path on screen is the key, so a RAW and its JPEG carry separate stars.
  _favoritedPaths.insert(photo);
  _favoriteCopies.insert(photo, made);  // a list of paths
  saveFavoritesState();
  // While the JPEG stays in place, this is the same path servicePathFor finds on removal, so both
  // messages name one photo.
  postFavorite(jpeg.value_or(photo), true);
  status(made.size() == 1 ? QStringLiteral("Saved to Favorites: %1").arg(QFileInfo(made[0]).fileName())
                          : QStringLiteral("Saved %1 files to Favorites").arg(made.size()),
         "good");
  flashOverlay(QStringLiteral("★ Saved"));
  _hooks.updateControls();
}

// Finds the copies that unstarring would delete. Recorded copies are preferred; without a record
// the Favorites folder is searched by name.
QStringList OrvantaTetherStation::favoriteCopyFilesForCurrentPhoto() const {
  const QString photo = const_cast<OrvantaTetherStation*>(this)->currentPreview();
  const QString prefix = _favoritesDir.isEmpty() ? QString() : _favoritesDir + u'/';
  QStringList out;
  const QStringList recorded = _favoriteCopies.value(photo).toStringList();
  if (!recorded.isEmpty()) {
    // A copy counts if it lies in the present Favorites folder and still exists, so files in an
    // earlier folder are left alone. The slash in the prefix keeps /Fav from matching /Fav2/a.jpg.
    for (const QString& c : recorded)
      if (!prefix.isEmpty() && c.startsWith(prefix) && QFileInfo::exists(c)) out << c;
    // Once there is a record the name search is not used, even if the recorded copies are gone.
    return out;
  }
  if (_favoritesDir.isEmpty()) return out;
  const QString stem = std_to_ns(orvanta_nfc(ns_to_std(QFileInfo(photo).completeBaseName())));
  auto names = orvanta::tether::listFolder(ns_to_std(_favoritesDir));
  if (!names) return out;
  for (const auto& n : *names) {
    const QString name = std_to_ns(n);
    const QString base = std_to_ns(orvanta_nfc(orvanta::tether::deletingPathExtension(n)));
    // For IMG_7 this takes IMG_7.JPG and IMG_7_2.CR2, the forms favoriteDestination gives, but not
    // IMG_70.JPG.
    if (orvanta_same_name(base, stem) || base.startsWith(stem + u'_')) out << prefix + name;
  }
  return out;
}

void OrvantaTetherStation::forgetFavorite(const QString& photo) {
  _favoritedPaths.remove(photo);
  _favoriteCopies.remove(photo);
  saveFavoritesState();
}

void OrvantaTetherStation::unfavoriteCurrentPhoto() {
  const QString photo = currentPreview();
  // Looked up before forgetFavorite, which removes the record this search reads.
  const QStringList copies = favoriteCopyFilesForCurrentPhoto();
  const QString service = servicePathFor(photo);
  if (copies.isEmpty()) {
    forgetFavorite(photo);
    postFavorite(service, false);
    status(QStringLiteral("Removed from Favorites"), "neutral");
    flashOverlay(QStringLiteral("☆ Removed"));
    _hooks.updateControls();
    return;
  }
  QString list;
  for (const QString& c : copies) list += QStringLiteral("  • %1\n").arg(QFileInfo(c).fileName());
  const long n = static_cast<long>(copies.size());
  // Index 0 marks Delete as the destructive button; it answers 1000. Another answer leaves the
  // star and the copies untouched.
  const long code = _hooks.runSheetWithTitle(
      QStringLiteral("Remove this photo from Favorites?"),
      QStringLiteral("This will delete %1 file%2 from your Favorites folder and cannot be undone:\n\n%3\nYour original "
                     "photo is not affected.")
          .arg(n)
          .arg(n == 1 ? QString() : QStringLiteral("s"), list),
      {QStringLiteral("Delete"), QStringLiteral("Cancel")}, 0, nullptr);
  if (code != 1000) return;
  const QString prefix = _favoritesDir + u'/';
  // Counts the files really deleted, and the folder is tested again because the sheet was open in
  // between. The star goes even when a file could not be removed.
  long removed = 0;
  for (const QString& c : copies)
    if (!_favoritesDir.isEmpty() && c.startsWith(prefix) && QFile::remove(c)) ++removed;
  forgetFavorite(photo);
  postFavorite(service, false);
  status(QStringLiteral("Removed from Favorites (deleted %1 file%2)").arg(removed).arg(removed == 1 ? "" : "s"),
         "neutral");
  flashOverlay(QStringLiteral("☆ Removed"));
  _hooks.updateControls();
}

QString OrvantaTetherStation::orvantaNormalizedFavoriteKey(const QString& text) {
  return orvanta_normalized_favorite_key(text);
}

// A stored modifier is kept as its "mod:" code and is valid when orvanta_favorite_modifier_code
// gives a nonzero code; an unknown one counts as no key. Other text is normalised when read.
QString OrvantaTetherStation::favoriteKey() const {
  const QString stored = _prefs.stringForKey(kFavoriteKeyKey);
  if (stored.startsWith(QLatin1String("mod:"))) return orvanta_favorite_modifier_code(stored) ? stored : QString();
  return orvantaNormalizedFavoriteKey(stored);
}

QString OrvantaTetherStation::favoriteKeyDisplayName() const {
  const QString key = favoriteKey();
  return key.isNull() ? QString() : orvanta_favorite_key_display(key);
}

void OrvantaTetherStation::applyFavoriteKeyToUI() {
  const QString name = favoriteKeyDisplayName();
  _hooks.setStarFavoriteTitle(name.isEmpty() ? QStringLiteral("Star Favorite")
                                             : QStringLiteral("Star Favorite  (press %1)").arg(name));
  _hooks.setFavoriteButtonTooltip(
      name.isEmpty() ? QStringLiteral("Save this photo to the Favorites folder  (Edit ▸ Set Favorite Key… to give it a key)")
                     : QStringLiteral("Save this photo to the Favorites folder  (press %1)").arg(name));
}

void OrvantaTetherStation::setFavoriteKey() {
  QWidget* field = _hooks.makeKeyCaptureField(favoriteKey());
  const long code = _hooks.runSheetWithTitle(
      QStringLiteral("Set Favorite Key"),
      QStringLiteral("Press the key that will star the photo on screen — a letter, a digit, or a modifier such as Right "
                     "Shift on its own. It works whenever you are not typing in a field. Press Delete to turn the key "
                     "off."),
      {QStringLiteral("Save"), QStringLiteral("Cancel")}, -1, field);
  // Read before the field is disposed of, and the field is disposed of on Cancel too.
  const QString captured = field ? _hooks.capturedKeyOf(field) : QString();
  _hooks.disposeKeyCaptureField(field);
  if (code != 1000) return;
  if (captured.isEmpty())
    _prefs.removeObjectForKey(kFavoriteKeyKey);
  else
    _prefs.setString(kFavoriteKeyKey, captured);
  applyFavoriteKeyToUI();
  const QString name = favoriteKeyDisplayName();
  status(name.isEmpty() ? QStringLiteral("Favorite key turned off.")
                        : QStringLiteral("Press %1 to star the photo on screen.").arg(name),
         "neutral");
}

// Handles character keys; a modifier used as the key goes through noteFavoriteModifierEvent. Shift
// is not among the blocked modifiers, and the text is lowered before comparing, so F fires a
// stored f.
bool OrvantaTetherStation::favoriteKeyFiresForCharacters(const QString& characters, Qt::KeyboardModifiers modifiers,
                                                         bool editingText, bool modalUp) {
  const QString key = favoriteKey();
  if (key.isEmpty()) return false;
  // Command is Ctrl, Option Alt, Control Meta.
  if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (editingText || modalUp || key.startsWith(QLatin1String("mod:"))) return false;
  return characters.toLower() == key;
}

namespace {

// Two codes share a flag because Qt's modifier flags do not tell left from right. The exact key is
// told apart by its code in noteFavoriteModifierEvent.
Qt::KeyboardModifier flagForCode(int code) {
  switch (code) {
    case 54: case 55: return Qt::ControlModifier;
    case 56: case 60: return Qt::ShiftModifier;
    case 58: case 61: return Qt::AltModifier;
    case 59: case 62: return Qt::MetaModifier;
    default: return Qt::NoModifier;  // Fn: Linux reports none
  }
}

}  // namespace

// Stars the photo when the chosen modifier is tapped on its own: the press stores the time, the
// release compares it. Down at 10.0 and up at 10.4 fires; up at 11.0 does not, since the gap must
// be below 1 second.
void OrvantaTetherStation::noteFavoriteModifierEvent(long keyCode, Qt::KeyboardModifiers modifiers, double timestamp,
                                                     bool editingText, bool modalUp) {
  const QString key = favoriteKey();
  const int code = orvanta_favorite_modifier_code(key);
  if (!code) return;
  if (keyCode != code) {
    _favModDownAt = 0;
    return;
  }
  const Qt::KeyboardModifier flag = flagForCode(code);
  // A code without a flag cannot record a press, so its release finds 0 and does nothing.
  if (flag != Qt::NoModifier && (modifiers & flag)) {
    _favModDownAt = timestamp;
    _favModCombo = false;
    return;
  }
  // Copied and cleared first, because saveFavoriteImage may open a chooser or a sheet, and key
  // events arriving meanwhile must find no pending tap.
  const double downAt = _favModDownAt;
  const bool combo = _favModCombo;
  _favModDownAt = 0;
  if (downAt > 0 && !combo && !editingText && timestamp - downAt < 1.0 && !modalUp) saveFavoriteImage();
}

void OrvantaTetherStation::noteFavoriteModifierKey(quint32 nativeKeysym, bool pressed, Qt::KeyboardModifiers modifiers,
                                                   double timestamp, bool editingText, bool modalUp) {
  const int code = orvanta_modifier_code_for_keysym(nativeKeysym);
  if (!code) return;
  // The flag is set while the key is down, gone once it came up.
  const Qt::KeyboardModifier flag = flagForCode(code);
  // The flag is set by hand from the event: a Shift press arriving without it gains it, and a
  // release with Ctrl and Shift leaves Ctrl.
  const Qt::KeyboardModifiers m = pressed ? (modifiers | flag) : (modifiers & ~Qt::KeyboardModifiers(flag));
  noteFavoriteModifierEvent(code, m, timestamp, editingText, modalUp);
}

// Another key pressed while the modifier is down spoils the tap: Shift, A, then releasing Shift
// types a capital and stars nothing.
void OrvantaTetherStation::noteKeyPressForFavoriteModifier() {
  if (_favModDownAt > 0) _favModCombo = true;
}
