#pragma once
// The upload engine: the fields and methods of the online controller that
// turn photos filed under the target folder into images of the chosen album,
// one gallery per person's folder. Its state follows the controller's thread
// rules: "main" fields live on the main thread, "engine" fields on the engine
// queue (`com.orvanta.tether.online.engine`), the pacer under `_ctlLock`, the
// transfer tickets under `_ticketsLock`, the phase under its own lock; values
// cross between threads only by asynchronous hops.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "online/account/online_engine.h"
#include "online/db/db.h"
#include "online/engine/core/batches.h"
#include "online/engine/core/pacing.h"
#include "online/engine/core/transfers.h"
#include "platform/mainloop/default_mode_timer.h"

class OrvantaOnlineController;
class OrvantaPreferences;

namespace orvanta {
class Clock;
}

// The progress record of one running transfer, shared by its thread, the
// engine queue and the main thread; every field is atomic on its own.
struct OrvantaTransferTicket {
  explicit OrvantaTransferTicket(std::string id, double createdAt) : uuid(std::move(id)), lastProgressAt(createdAt) {}
  const std::string uuid;
  std::atomic<bool> cancelled{false};
  std::atomic<int> phase{0};  // 0 created, 1 sending the bytes, 2 bytes stored
  std::atomic<double> lastProgressAt;
  std::atomic<int64_t> sent{0};
  std::atomic<int64_t> total{0};
  std::atomic<double> finishedAt{0};
};
using OrvantaTicketRef = std::shared_ptr<OrvantaTransferTicket>;

// One upload whose bytes are stored and that waits for its finalize.
struct OrvantaFinalizeWait {
  std::string capture_uuid;
  std::string gallery_id;
  std::string key;
  std::string filename;
  int32_t retry_count = 0;
  double parked_at = 0;
};

// What one attempt at an upload came to, handed from its transfer thread to
// the engine queue.
struct OrvantaTransferResult {
  bool ok = false;
  std::string asset_id;
  int category = 0;  // a FailureCategory; 0 for none
  std::string code;
  std::string message;
  int64_t retry_after = -1;
  std::string park_key;  // not empty: parked for its finalize
  bool finalize_unanswered = false;
  bool renew_token = false;
};

class OrvantaUploadEngine : public OrvantaOnlineEngine {
 public:
  struct Deps {
    // Engine time in seconds (only differences count): the main executor's,
    // which also runs the engine's timers, so a test's manual clock drives both.
    std::function<double()> clock;
    // The random draws of the back-off formulas.
    orvanta::online::RandomSource random;
    // How a worker thread waits between looks at the pacer.
    std::function<void(double seconds)> sleep;
    // Told each phase the engine queue enters (diagnostics, tests).
    std::function<void(const std::string& phase)> phaseObserver;
  };
  explicit OrvantaUploadEngine(OrvantaOnlineController& controller);
  OrvantaUploadEngine(OrvantaOnlineController& controller, Deps deps);
  ~OrvantaUploadEngine() override;

  // Makes every controller created from now on hold an upload engine.
  static void install();

  // ---- OrvantaOnlineEngine
  void shutdown() override;
  void setUpControlPlane() override;
  void engineTick() override;
  void scheduleRefresh() override;
  void scheduleInstantIngest() override;
  void kickUploadPump() override;
  void dropQueuedUploadsForLocalOnlyNames() override;
  std::string galleryIdForName(const std::string& folderName, const std::string& albumId,
                               const std::string& token) override;
  OrvantaEngineCardState cardState() const override;
  void ingestNowIfTargetStillIs(const std::string& target, const std::string& albumId,
                                const std::string& token) override;
  std::optional<std::set<std::string>> galleryImageIds(const std::string& galleryId,
                                                       const std::string& token) override;
  std::vector<std::string> uploadsInHand() const override;
  void forgetPresignedTargets() override;
  OrvantaEngineHolds holdsForRestart() const override;
  void clearHoldsForRestart() override;
  void sendWaitingFinalizes() override;
  void clearQuotaHeld() override { _quotaHeld = false; }
  void syncFavorites(const std::string& token) override;
  void syncRelocates(const std::string& token, const std::string& albumId) override;
  void cleanupEmptyGalleries(const std::string& token) override;
  void noteGalleryForCleanup(const std::string& galleryId) override;
  std::string knownGalleryId(const std::string& folderName, const std::string& albumId) override;
  std::string knownGalleryName(const std::string& galleryId) const override;
  void runSyncAudit(const std::string& token, int64_t onlySession) override;
  void watchdogUploads(const std::string& reason) override;
  void resumeUploadsNow(const std::string& reason) override;

  // ---- favourite, rename and move sync, the sync audit (engine queue)
  void sendRelocate(const orvanta::online::Db::RelocateSyncItem& op, const std::string& token,
                    const std::string& albumId);
  bool auditGet(const std::string& url, const std::string& token, int* status, std::string* body);
  struct AuditResult {
    std::string report;
    QVariantList missing;  // {"uuid", "name"} of the photos missing online
    bool authDead = false;
    int32_t queued = -1, reloc = -1;
  };
  AuditResult auditPass(const std::string& token, int64_t onlySession);
  // A claimed upload whose earlier attempt sent its finalize and was never
  // recorded: adopts its image when the gallery holds exactly one image that
  // can be it (4), else -1 (send it again); 2 or 3 when the gallery could not
  // be asked (recorded as a launch failure).
  int64_t adoptEarlierAttempt(const orvanta::online::UploadItem& item,
                              const orvanta::online::Db::CaptureInfo& cap, const std::string& token);

  // ---- state and tick (main unless noted)
  void setEnginePhase(const std::string& phase);  // any thread
  std::string enginePhase() const;                // any thread
  bool targetStillIs(const QString& path) const;  // any thread
  void publishWaitsForce(bool force);             // engine queue
  void enginePass(const std::string& target, const std::string& albumId, const std::string& token, bool paused);
  double now() const;

  // ---- ingest
  void ingestSubfoldersOf(const std::string& root, const std::string& albumId, const std::string& token,
                          int64_t minStable = 2);  // engine queue
  bool applyPendingUploadBaseline();
  void countPhotosWaitingOnDisk();
  bool isLocalOnlyFolderName(const std::string& name) const override;  // any thread
  std::string localOnlyBaseOf(const std::string& name) const;  // any thread

  // ---- control-plane pacing
  double ctlTryTake();
  void ctlAcquire();
  bool ctlAcquireUnless(const OrvantaTicketRef& ticket);
  void ctlPace();
  void ctlNoteStatus(int status, const std::string& retryAfterHeader, int64_t* seconds);
  bool ctlPostFields(const std::string& url, const std::string& token, const orvanta::online::FormFields& fields,
                     int* status, std::string* body, int64_t* retryAfter, double timeout = 60);
  bool ctlPostJSON(const std::string& url, const std::string& token, const std::string& json, int* status,
                   std::string* body, int64_t* retryAfter);
  bool dataPut(const std::string& url, const std::map<std::string, std::string>& headers, const std::string& path,
               const orvanta::online::TransferLimits& limits, int* status, orvanta::online::TransferOutcome* outcome,
               const orvanta::online::TransferProgress& progress);
  void holdForRateLimit(int64_t retryAfterSeconds);  // engine queue
  void repumpAfter(double seconds);                  // any thread
  void logUploadRateIfDue(int32_t queued);           // engine queue

  // ---- galleries (engine queue)
  std::string galleryIdForName(const std::string& folderName, const std::string& albumId, const std::string& token,
                               int* status);
  void resolveGalleryOffQueue(const std::string& folderName, const std::string& albumId, const std::string& token);
  bool galleryRecentlyRefused(const std::string& key) const;
  // A gallery the service no longer has (or refuses): no cached key and no
  // folder mapping names it any more.
  void forgetGallery(const std::string& galleryId);
  std::string noteGalleryAnswer(const std::string& folderName, const std::string& albumId, bool sent, int status,
                                const std::string& body);

  // ---- pump (engine queue unless noted)
  void pumpUploads(const std::string& token, const std::string& albumId);
  // 0 nothing claimable, 1 started, 2 failed to start (recorded), 3 the
  // sign-in is refused, 4 nothing to send: its folder stays on this
  // computer, or an earlier run's upload of it is online already.
  int64_t launchOneUpload(const std::string& token, const std::string& albumId);
  void takeSlot(const std::string& uuid);
  bool giveBackSlot(const std::string& uuid);
  OrvantaTicketRef ticketFor(const std::string& uuid) const;  // any thread
  void removeTicket(const std::string& uuid);                  // any thread
  void extendLeasesIfDue();
  // Engine queue: false (and logged) when the upload no longer holds a slot.
  bool abandonStalledUpload(const std::string& uuid, const std::string& why);

  // ---- the transfer of one upload (a transfer thread) and its finishing
  struct Presigned {
    std::string gallery;
    std::string strategy, key, url;
    std::string filename;
    std::map<std::string, std::string> headers;
    int64_t size = 0;
    double expires_at = 0;
  };
  void transferUpload(const std::string& uploadId, const std::string& token, const std::string& base,
                      const std::string& path, const std::string& filename, const std::string& contentType,
                      int64_t size, int32_t retryCount, const std::optional<Presigned>& presigned,
                      const std::string& gallery, bool batchFinalize, const OrvantaTicketRef& ticket);
  // Notes on the queue rows that these finalizes go out now (a later claim
  // adopts only the image of a finalize that went out). From another
  // thread it waits for the engine queue to write it; false, and no
  // finalize may go out, when the engine goes or the ticket is cancelled
  // first. A note the database refuses is logged; the finalize goes all the same.
  bool noteFinalizeSent(const std::vector<orvanta::online::FinalizeNote>& notes, const OrvantaTicketRef& ticket);
  void finishUpload(const std::string& uploadId, bool ok, const std::string& assetId,
                    orvanta::online::FailureCategory failCat, const std::string& failCode, const std::string& failMsg,
                    int32_t retryCount, const std::string& noteName, int64_t retryAfter, bool holdsSlot);

  // ---- finalizes of uploads whose bytes are stored (engine queue)
  void parkForFinalize(const std::string& uuid, const std::string& gallery, const std::string& key,
                       const std::string& filename, int32_t retryCount);
  void flushFinalize();
  void finalizeSingly(std::vector<OrvantaFinalizeWait> waits);
  void dropFromFinalizeWait(const std::vector<OrvantaFinalizeWait>& waits);
  void sendFinalizeBatch(const std::vector<OrvantaFinalizeWait>& batch);
  void finalizeBatchAnswered(bool answered, int status, const std::string& body, int64_t retryAfter,
                             const std::vector<OrvantaFinalizeWait>& batch);

  // ---- storage targets asked for ahead, in batches (engine queue)
  void presignAhead(const std::string& token, const std::string& albumId);
  // 0 hold, 1 claim (no target in hand), 2 claim (the next upload's target is in hand).
  int nextClaimReadiness(const std::string& token, const std::string& albumId);
  void presignBatchAnswered(bool answered, int status, const std::string& body, int64_t retryAfter,
                            const std::string& gallery, const std::vector<orvanta::online::PresignWanted>& files);
  // A batch request off the engine queue, counted for the rate line; its answer comes back on the engine queue.
  using BatchAnswer = std::function<void(bool answered, int status, const std::string& body, int64_t retryAfter)>;
  void postBatch(const std::string& url, const std::string& token, const std::string& json, bool presign,
                 BatchAnswer answer);

  // ---- active uploads and speed (main)
  void registerActiveUpload(const std::string& uuid, const std::string& name, int64_t total);
  void updateActiveUpload(const std::string& uuid, int64_t sent, int64_t total);
  void unregisterActiveUpload(const std::string& uuid, bool success);
  void speedTick();
  QString fmtSpeed(double bytesPerSecond) const;

  // ---- the engine's fields
  // main
  bool _instantIngestScheduled = false;
  bool _refreshArmed = false;
  bool _repumpArmed = false;
  double _engineBusySince = 0;
  double _busyUntilMain = 0, _silentUntilMain = 0, _nextTryAtMain = 0;
  int _finalizeWaitingMain = 0;
  bool _quotaHeld = false;
  int64_t _bytesAccum = 0;
  double _aggBps = 0;
  int _batchDone = 0, _batchTotal = 0;
  orvanta::DefaultModeTimer _speedTimer;
  bool _speedTimerRunning = false;
  // engine queue
  int _pumpPasses = 0;  // passes started (diagnostics)
  double _waitsPublishedAt = 0;
  std::map<std::string, std::string> _galleryIds;
  std::map<std::string, std::pair<double, int>> _galleryMiss;
  std::set<std::string> _galleryLookups;
  std::map<std::string, int> _galleryCleanup;
  bool _passAuthDead = false;
  int _passLaunchFailures = 0;
  double _serverSilentUntil = 0;
  double _rateLimitHoldUntil = 0, _lastRateLimitAt = 0;
  double _quotaHoldUntil = 0;
  std::string _pumpToken;
  orvanta::online::ParallelGovernor _gov;
  std::set<std::string> _slotHolders;
  int _inFlightUploads = 0;
  std::set<std::string> _abandonedUploads;
  std::map<std::string, Presigned> _presigned;
  double _slotLeasesExtendedAt = 0;
  std::vector<OrvantaFinalizeWait> _finalizeWait;
  bool _finalizeInFlight = false;
  std::set<std::string> _singleRunWaits;  // taken out of _finalizeWait, result not handled yet
  bool _finalizeTimerArmed = false;
  double _finalizeRetryAt = 0;
  int _finalizeFailures = 0;
  int _finalizeAuthRefusals = 0;  // finalize-batch answers of 401 in a row
  int _presignBatchesInFlight = 0;
  bool _presignBatchWaitingForToken = false;
  bool _presignBatchNetBackoff = false;  // a batch went unanswered: claim only uploads with a target in hand
  int _presignBatchNoAnswers = 0;        // unanswered batches in a row
  double _presignBatchRetryAt = 0;
  double _rateLoggedAt = 0;
  int _rateUploaded = 0;
  double _stallSeconds = 90, _deadlineFloor = 120, _minRate = 16384;
  // under _ctlLock
  mutable std::mutex _ctlLock;
  orvanta::online::ControlPacer _ctl;
  double _ctlHoldUntil = 0;
  int _ratePresignCalls = 0, _rateFinalizeCalls = 0;
  double _ratePresignSlowest = 0, _rateFinalizeSlowest = 0;
  // under _ticketsLock
  mutable std::mutex _ticketsLock;
  std::map<std::string, OrvantaTicketRef> _tickets;
  // atomics
  std::atomic<int> _transferThreads{0};

 private:
  void setUpPacerFromPreferences();
  void failClaimed(const std::string& uuid, int32_t retryCount, orvanta::online::FailureCategory category,
                   const std::string& code, const std::string& message);
  void finishTransferOnEngineQueue(const std::string& uploadId, const std::string& filename,
                                   const std::string& gallery, const OrvantaTicketRef& ticket, int32_t retryCount,
                                   const OrvantaTransferResult& result);
  void handleSingleFinalize(const OrvantaFinalizeWait& wait, bool answered, int status, const std::string& body,
                            int64_t retryAfter);
  QVariantList attentionLinesOnEngineQueue();
  void rememberSession(int64_t id, const std::string& albumId);
  // Work off the engine queue that must end before the engine goes.
  void runInBackground(std::function<void()> fn);
  OrvantaPreferences& prefs() const;
  const std::string& env() const;
  // Runs fn on the main thread unless the engine has gone meanwhile.
  void onMain(std::function<void()> fn);
  void onEngine(std::function<void()> fn);

  OrvantaOnlineController& c;
  Deps _deps;
  mutable std::mutex _phaseLock;
  std::string _enginePhase;
  std::atomic<int> _background{0};
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  bool _controlPlaneSetUp = false;
  bool _shutDown = false;
};
