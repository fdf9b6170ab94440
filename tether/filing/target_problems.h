#pragma once
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tether/core/folder_state.h"
#include "tether/filing/filing_hooks.h"
#include "tether/filing/filing_queues.h"

class OrvantaPreferences;

inline const QString kOrvantaTargetBeforeBackupOnly = QStringLiteral("OrvantaTargetBeforeBackupOnly");
inline const QString kOrvantaUploadBaselinePendingRoot = QStringLiteral("OrvantaUploadBaselinePendingRoot");

// The state of the folders photos are written to, and what happens when the
// target folder stops taking photos: capture pauses, the operator is asked
// once, and the station may continue on a backup drive.
class OrvantaTargetProblems {
 public:
  OrvantaTargetProblems(OrvantaFilingHooks& hooks, OrvantaPreferences& prefs, orvanta::tether::FolderStateEnv env,
                        OrvantaFilingQueues::Post mainAsync,
                        std::function<void(double, std::function<void()>)> mainAfter = {});

  // While capture is paused, the target is looked at this often; once it
  // takes photos again capture resumes.
  static constexpr double kResumeCheckSeconds = 15;

  // Any thread.
  bool volumeIsMountedForPath(const QString& path) const;
  int stateOfDirectory(const QString& path) const;  // 0 to 4
  bool previousTargetHoldsFile(const QString& fileName, const QString& folderName) const;
  const orvanta::tether::FolderStateEnv& env() const { return _env; }

  static QString phraseForDirState(long state, const QString& noun);

  // Main thread.
  quint64 targetFreeBytes() const;  // all bits set: no target, not mounted, unreadable
  quint64 freeLaptopBytes() const;  // 0 when unreadable
  void handleTargetUnavailable(int state);
  void presentTargetProblem(int state);
  QString targetProblemMessageForState(int state, std::optional<std::size_t> leg) const;
  std::optional<std::size_t> backupLegToContinueOn() const;
  bool beginBackupOnlyOnLeg(std::size_t leg);
  void continueOnBackupOnly(std::size_t leg);
  void clearTargetUnavailableAndResume();

  QString targetBeforeBackupOnly() const;
  // Launch restore and the operator's choice of a target set or clear it.
  void setTargetBeforeBackupOnly(const QString& path);

  // Capture resumes on the same target: filing takes up what it refused.
  std::function<void()> onResume;

  int _targetDirState = 0;
  int _targetWritableState = 0;
  bool _targetUnavailHandled = false;

 private:
  OrvantaFilingHooks& _hooks;
  OrvantaPreferences& _prefs;
  orvanta::tether::FolderStateEnv _env;
  OrvantaFilingQueues::Post _mainAsync;
  std::function<void(double, std::function<void()>)> _mainAfter;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  void scheduleResumeCheck();
  bool targetTakesPhotosAgain() const;
  mutable std::mutex _beforeMu;  // the rename queue reads the earlier target
  QString _targetBeforeBackupOnly;
};
