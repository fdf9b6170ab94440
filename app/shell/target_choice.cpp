/*
 * Leads the user from the folder panel to a working target. The choice loops until a folder is
 * accepted or the panel is cancelled, asks about external drives, lets the tether confirm the
 * change, and then makes the switch. The switch records the old target, replaces the shell's
 * folder, clears what was known about the old one, and only then refreshes everything that depends
 * on it.
 */
#include "app/shell/target_choice.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "app/shell/app_delegate.h"
#include "app/shell/tour_wiring.h"
#include "base/qt/qt_text.h"
#include "platform/folders/folders.h"
#include "platform/mounts/mounts.h"
#include "platform/preferences/preferences.h"
#include "tether/connection/tether.h"
#include "tether/connection/worker_protocol.h"
#include "tether/filing/capture_filing.h"

// The roots are copied once, at construction; later path checks compare with this copy.
OrvantaTargetChoice::OrvantaTargetChoice(OrvantaAppDelegate& app)
    : _removableRoots(orvanta::mounts::systemMountTable().removableRoots), _app(app) {
  _folderChooser = [](const QString& message) {
    if (OrvantaShell::answersSheetsWithoutAsking()) return QString();  // nobody is there to choose
    return QFileDialog::getExistingDirectory(nullptr, message, std_to_ns(orvanta::folders::home()));
  };
}

bool OrvantaTargetChoice::folderIsOnThisComputer(const QString& path) const {
  // The path is normalised first, so "/media/../home/a" is judged as "/home/a" and a trailing
  // slash makes no difference.
  return !orvanta::mounts::removableRootFor(ns_to_std(QDir::cleanPath(path)), _removableRoots).has_value();
}

void OrvantaTargetChoice::selectFolder() {
  for (;;) {
    const QString path = _folderChooser ? _folderChooser(QString()) : QString();
    // An empty path means the panel was cancelled or there is no chooser; the old target stays and
    // no message is shown.
    if (path.isEmpty()) return;
    if (!folderIsOnThisComputer(path)) {
      const long answer = _app.shell().runSheetWithTitle(
          QStringLiteral("Save to an external drive?"),
          QStringLiteral("“%1” is on an external drive. Orvanta Tether can save there, but the computer's own drive "
                         "is recommended for the target: it is faster, and it can't be unplugged or go to sleep in the "
                         "middle of a shoot. An external drive makes a good Backup instead.")
              .arg(QFileInfo(QDir::cleanPath(path)).fileName()),
          {QStringLiteral("Use This Folder"), QStringLiteral("Choose Another")}, -1, nullptr);
      // 1000 is the answer for the first button, "Use This Folder". Any other answer opens the
      // folder panel again.
      if (answer != 1000) continue;
    }
    // A copy, not a reference, so the message and the comparison below use the folder that was set
    // before the tether was asked.
    const QString current = _app.shell()._targetDir;
    if (!_app.tether().confirmTargetFolderChangeTo(path)) {
      _app.shell().setStatus(
          QStringLiteral("Target folder unchanged — still \"%1\".").arg(QFileInfo(QDir::cleanPath(current)).fileName()),
          QStringLiteral("neutral"));
      return;
    }
    // Asked only for a real change, and before the switch. Choosing the same folder again still
    // goes through the switch below, which resets its recorded problems.
    if (path != current) _app.tether().askUploadBaselineForNewTarget(path);
    useChosenTargetFolder(path);
    return;
  }
}

QStringList OrvantaTargetChoice::earlierTargetsAfter(const QVariant& stored, const QString& earlier,
                                                     const QString& successor) {
  // The newest entry goes first and the stored ones follow in their order. With A, B, C stored,
  // earlier D and successor B, the result is D, A, C.
  QStringList list{earlier};
  // A stored value that is not a list counts as empty, and entries that are not strings are
  // skipped, so a damaged preference cannot get into the result.
  const QVariantList old = stored.metaType().id() == QMetaType::QVariantList ? stored.toList() : QVariantList();
  for (const QVariant& v : old) {
    if (list.size() >= 8) break;
    if (v.metaType().id() != QMetaType::QString) continue;
    const QString p = v.toString();
    if (p == earlier || p == successor) continue;
    list << p;
  }
  return list;
}

void OrvantaTargetChoice::rememberEarlierTarget(const QString& earlier, const QString& successor) {
  // There is nothing to record on the first choice, when no target was set, or when the same
  // folder is chosen again.
  if (earlier.isEmpty() || earlier == successor) return;
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  const QStringList list =
      earlierTargetsAfter(prefs.objectForKey(QStringLiteral("OrvantaEarlierTargets")), earlier, successor);
  QVariantList out;
  for (const QString& p : list) out << p;
  prefs.setArray(QStringLiteral("OrvantaEarlierTargets"), out);
}

void OrvantaTargetChoice::useChosenTargetFolder(const QString& path) {
  // Has to run before the next line, which overwrites the old folder.
  rememberEarlierTarget(_app.shell()._targetDir, path);
  _app.shell()._targetDir = path;
  OrvantaTargetProblems& t = _app.filing().targetProblems();
  // Zero means not yet verified. The old findings describe the previous folder and would otherwise
  // be reported for the new one.
  t._targetWritableState = 0;
  t._targetDirState = 0;
  t._targetUnavailHandled = false;
  t.setTargetBeforeBackupOnly(QString());
  OrvantaPreferences::standard().removeObjectForKey(QStringLiteral("OrvantaTargetBeforeBackupOnly"));
  // Comes after the new folder and the cleared states are in place, because the refresh works from
  // them.
  targetFolderDidChange();
  _app.shell().setStatus(QStringLiteral("Target folder selected."), QStringLiteral("good"));
  _app.connection().updateAutoWatch();
  orvanta_after_target_applied(_app);
}

void OrvantaTargetChoice::targetFolderDidChange() {
  // The full rescan, the worker's download folder and the light rescan.
  _app.tether().targetFolderDidChange();
}
