#pragma once
// The choice of the target folder: the folder panel, the external-drive
// question, the switch to the new folder, the earlier targets and the refresh
// after every change of the target.
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class OrvantaAppDelegate;

class OrvantaTargetChoice {
 public:
  explicit OrvantaTargetChoice(OrvantaAppDelegate& app);

  // The whole choice; returns when done.
  void selectFolder();
  // Makes the folder the target without asking.
  void useChosenTargetFolder(const QString& path);
  // Records an old target in "OrvantaEarlierTargets" (most recent first, at
  // most 8, never the successor, never twice).
  void rememberEarlierTarget(const QString& earlier, const QString& successor);
  static QStringList earlierTargetsAfter(const QVariant& stored, const QString& earlier, const QString& successor);
  // Everything that depends on the target folder, after `_targetDir` changed
  // (tethering's refresh).
  void targetFolderDidChange();
  // Not below one of the folders removable drives are mounted under.
  bool folderIsOnThisComputer(const QString& path) const;

  // Where the choice meets the desktop; tests replace these.
  std::function<QString(const QString& message)> _folderChooser;
  std::vector<std::string> _removableRoots;

 private:
  OrvantaAppDelegate& _app;
};
