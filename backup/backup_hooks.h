#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "backup/backup_views.h"
#include "platform/netfs/netfs.h"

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
  // A notice of the launch (a damaged queue file): shown once the launch's
  // questions are answered. Empty: as setStatus.
  std::function<void(const QString& text, const QString& kind)> launchNotice;
  std::function<void()> updatePathLabels;
  std::function<void()> layoutUI;
  std::function<void()> refreshReadyStatusIfIdle;
  // Queued: shows only after the caller returned ("Orvanta Tether" when no title).
  std::function<void(const QString& title, const QString& message)> showAlert;
  // The application's sheet with "OK"; returns when it closes.
  std::function<void(const QString& title, const QString& message)> showSheet;
  // 1000 plus the pressed button's index.
  std::function<long(const QString& title, const QString& message, const QStringList& buttons, long destructive)>
      runSheet;
  // A folder the operator chose; empty when cancelled. The title is the
  // chooser window's, a few words; the message is shown inside it.
  std::function<QString(const QString& title, const QString& message)> chooseFolder;
  std::function<void(const QString& path)> revealInFileManager;
  // The themed pop-up menu under a leg's Settings button.
  std::function<void(long leg, const std::vector<OrvantaMenuEntry>& entries)> showLegMenu;
  // The operator's log-in for a share, asked on the main thread; none: not given.
  std::function<std::optional<orvanta::netfs::Login>(const orvanta::netfs::LoginQuestion&)> askLogin;

  // Views: a leg's card, the card buttons, the Backup menu, the Settings rows.
  std::function<void(long leg, const OrvantaBackupCardView&)> showBackupCard;
  std::function<void()> refreshPauseButtons;
  std::function<void(const OrvantaBackupMenuView&)> showBackupMenu;
  std::function<void(long leg, const OrvantaBackupSettingsView&)> showBackupSettings;

  // The target's and the favourites' folder states (filing keeps the target's).
  std::function<int()> targetWritableState;
  std::function<int()> targetDirState;
  std::function<void(int writable, int state)> setTargetStates;
  std::function<void()> clearTargetUnavailHandled;
  std::function<void(int state)> handleTargetUnavailable;
  std::function<void()> clearTargetUnavailableAndResume;
  std::function<QString()> favoritesDir;  // empty: none
  std::function<void(int state)> setFavoritesState;

  void fillDefaults();
};
