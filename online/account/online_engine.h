#pragma once
// The upload engine's side of the online controller. The engine's fields and
// methods work on the controller's state, but its folder stands above the
// controller's, so the controller holds it through this interface and hands
// the engine's calls over. Without an engine (tests of the controller alone)
// those calls do nothing beyond what the controller itself keeps.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// The engine's holds as the restart of uploads logs them before clearing them.
struct OrvantaEngineHolds {
  size_t finalizeWaits = 0;
  double rateLimitLeft = 0, quotaLeft = 0, presignBackoffLeft = 0;  // seconds, never below 0
  double controlRate = 0;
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
  // Any thread: whether a person's folder of that name stays on this computer.
  virtual bool isLocalOnlyFolderName(const std::string& folderName) const = 0;
  // Engine queue: the folder's gallery id, created when needed; "" for none now.
  virtual std::string galleryIdForName(const std::string& folderName, const std::string& albumId,
                                       const std::string& token) = 0;
  // Main thread.
  virtual OrvantaEngineCardState cardState() const = 0;
  // Main thread: transfers without progress are cancelled, slots of
  // transfers that are over freed, a stuck engine pass let go, leases renewed.
  virtual void watchdogUploads(const std::string& reason) = 0;
  // Main thread: after an outage (network back, wake) the holds it caused
  // are forgotten, dead transfers restarted and uploads that failed for a
  // network reason made due now.
  virtual void resumeUploadsNow(const std::string& reason) = 0;
  // Engine queue: the image ids of a gallery's whole listing; none when it
  // cannot be had (no answer, a status other than 200, a body that is not a
  // listing).
  virtual std::optional<std::set<std::string>> galleryImageIds(const std::string& galleryId,
                                                               const std::string& token) {
    (void)galleryId, (void)token;
    return std::nullopt;
  }
  // Engine queue: while the target folder is still `target`, every subfolder
  // of it is ingested now, whatever its files' age (a re-send).
  virtual void ingestNowIfTargetStillIs(const std::string& target, const std::string& albumId,
                                        const std::string& token) {
    (void)target, (void)albumId, (void)token;
  }

  // Engine queue: the uploads the engine has in hand besides the running
  // transfers: slot holders, finalize waits and the finalizes being sent.
  virtual std::vector<std::string> uploadsInHand() const = 0;
  // Engine queue: forgets every storage target fetched ahead.
  virtual void forgetPresignedTargets() = 0;
  // Engine queue: the holds and back-offs, then all of them cleared and the
  // pacer set afresh from the preferences.
  virtual OrvantaEngineHolds holdsForRestart() const = 0;
  virtual void clearHoldsForRestart() = 0;
  // Engine queue: the uploads waiting for their finalize are sent now.
  virtual void sendWaitingFinalizes() = 0;
  // Main thread: the storage-quota hold is no longer shown.
  virtual void clearQuotaHeld() = 0;

  // Engine queue: favourites, renames and moves sent to the service (album
  // empty: a refused gallery is not looked up again), emptied galleries
  // deleted there.
  virtual void syncFavorites(const std::string& token) = 0;
  virtual void syncRelocates(const std::string& token, const std::string& albumId) = 0;
  virtual void cleanupEmptyGalleries(const std::string& token) = 0;
  // Engine queue: a gallery that moves may have emptied, for the clean-up.
  virtual void noteGalleryForCleanup(const std::string& galleryId) = 0;
  // Engine queue: the folder's gallery id as already known (cache or folder
  // mapping), never created; "" for none.
  virtual std::string knownGalleryId(const std::string& folderName, const std::string& albumId) = 0;
  // Engine queue: the folder name a known gallery was found or made for; ""
  // when it is not known.
  virtual std::string knownGalleryName(const std::string& galleryId) const = 0;
  // Engine queue: the sync audit (shoot id 0: everything); its result reaches
  // the controller's `syncAuditFinished` on the main thread.
  virtual void runSyncAudit(const std::string& token, int64_t onlySession) = 0;
};

using OrvantaOnlineEngineFactory = std::function<std::unique_ptr<OrvantaOnlineEngine>(OrvantaOnlineController&)>;
