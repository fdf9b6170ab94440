#pragma once
// The upload engine's side of the online controller. The engine's fields and
// methods work on the controller's state, but its folder stands above the
// controller's, so the controller holds it through this interface and hands
// the engine's calls over. Without an engine (tests of the controller alone)
// those calls do nothing beyond what the controller itself keeps.
#include <functional>
#include <memory>
#include <string>

class OrvantaOnlineController;

// What the status card reads of the engine's main-thread state (times in the
// engine's seconds, the same clock as `now`).
struct OrvantaEngineCardState {
  double now = 0;
  double busyUntil = 0, silentUntil = 0, nextTryAt = 0;
  int finalizeWaiting = 0;
  bool quotaHeld = false;
  double aggBps = 0;
  std::string speedText;  // aggBps for display
  int batchDone = 0, batchTotal = 0;
};

class OrvantaOnlineEngine {
 public:
  virtual ~OrvantaOnlineEngine() = default;
  // Before the controller goes: transfers in flight are cancelled and waited
  // for, so nothing of the engine runs afterwards.
  virtual void shutdown() = 0;

  virtual void setUpControlPlane() = 0;
  virtual void engineTick() = 0;
  virtual void scheduleRefresh() = 0;
  virtual void scheduleInstantIngest() = 0;
  virtual void kickUploadPump() = 0;
  virtual void dropQueuedUploadsForLocalOnlyNames() = 0;
  // Engine queue: the folder's gallery id, created when needed; "" for none now.
  virtual std::string galleryIdForName(const std::string& folderName, const std::string& albumId,
                                       const std::string& token) = 0;
  // Main thread.
  virtual OrvantaEngineCardState cardState() const = 0;
};

using OrvantaOnlineEngineFactory = std::function<std::unique_ptr<OrvantaOnlineEngine>(OrvantaOnlineController&)>;
