#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// What the backup legs call in the rest of the application: the target and
// its history, the list's Send To exclusions, the capture settings, the
// photo operations' folder moves and the shell's refreshes. Every entry has a
// harmless default; the application controller fills them in. Main thread.
struct OrvantaBackupHooks {
  // Target folder and list.
  std::function<QString()> targetDir;               // empty: none
  std::function<QString()> targetBeforeBackupOnly;  // empty: none
  std::function<QStringList(const QString& key)> baseNamesSkippingDestination;
  std::function<QString(const QString& name)> baseNameByStrippingTags;
  std::function<bool()> syncViewActive;
  std::function<void()> refreshSyncTabData;

  // Capture settings: "raw", "jpeg" or "both".
  std::function<QString()> backupFormatPref;

  // Photo operations: folder moves and splits running on the rename queue.
  std::function<long()> folderMovesInFlight;

  // Shell.
  std::function<void(const QString& text, const QString& kind)> setStatus;
  std::function<void()> updatePathLabels;
  std::function<void()> layoutUI;

  void fillDefaults();
};
