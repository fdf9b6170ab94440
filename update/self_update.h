#pragma once
// The self-update facet of the application controller: the update state and
// phases, the feed check at launch and on request, the download, the
// verification's hand-over and result, the install with its relaunch, the
// clean-up at the next launch, the pop-up gate, the prompts and the settings
// controls. Main thread only; the feed request, the download and the
// verification run on the shared pool and hand their results back.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/core/image.h"
#include "update/core/install.h"
#include "update/core/url_rule.h"
#include "platform/dispatch/dispatch.h"
#include "update/core/feed.h"
#include "update/core/site.h"

class OrvantaNotificationCenter;

// Colours the settings controls take (the shell maps them to the theme's).
enum class OrvantaUpdateTint { Gray, Brand, Help, Problem };

// What the facet asks of the rest of the application.
struct OrvantaSelfUpdateHooks {
  std::function<void(const QString& text, const QString& kind)> setStatus;
  // The application's modal sheet: 1000 plus the clicked button's index.
  std::function<long(const QString& title, const QString& message, const QStringList& buttons)> runSheet;
  // The sheet with "OK", shown from the main queue.
  std::function<void(const QString& title, const QString& message)> showAlert;
  std::function<void(int section)> openSettingsWindowAt;
  // An application-modal window is up or the main window has a sheet.
  std::function<bool()> screenBusy;
  // The image in the file manager; an address in the browser.
  std::function<void(const QString& path)> revealFile;
  std::function<bool(const QString& url)> openUrl;
  // The General section's controls; nothing until it is built.
  std::function<bool()> settingsBuilt;
  std::function<void(const QString& title, OrvantaUpdateTint tint, bool enabled)> styleButton;
  std::function<void(const QString& text, OrvantaUpdateTint tint)> setStatusNote;
  // Photos waiting for or being filed on the rename queue (read under the
  // controller's lock), and the open import and split.
  std::function<std::size_t()> renameQueuedCount;
  std::function<bool()> importActive;
  std::function<bool()> splitActive;
  std::function<bool()> listHasRows;
  std::function<void()> saveGridToDisk;
  std::function<void()> savePersistentPaths;
  std::function<void()> terminate;
};

class OrvantaSelfUpdate {
 public:
  OrvantaSelfUpdate(OrvantaSelfUpdateHooks hooks, OrvantaNotificationCenter& center);
  ~OrvantaSelfUpdate();
  OrvantaSelfUpdate(const OrvantaSelfUpdate&) = delete;
  OrvantaSelfUpdate& operator=(const OrvantaSelfUpdate&) = delete;

  OrvantaSelfUpdateHooks& hooks() { return _hooks; }

  // The feed and the check.
  void startUpdateChecks();
  void checkForUpdatesAtLaunch();
  void checkForUpdatesShowingNoUpdate(bool interactive);
  void updateChecked(const std::optional<QString>& version, const std::optional<QString>& dmgURL,
                     const std::optional<QString>& notesURL, const QString& slug, const std::optional<QString>& failure,
                     bool interactive);
  QString updateFeedURLString() const;
  static QString productSlug() { return QString::fromLatin1(orvanta::update::kProductSlug); }
  static QString updateEnvName() { return QString::fromLatin1(orvanta::update::kEnvName); }
  QString updateBundleID() const { return _bundleId; }
  QString updateUserAgent() const;

  // The download.
  bool updateURLBelongsToProduct(const QString& url, const QString& slug) const;
  QString updateDownloadsFolder() const;
  void startUpdateDownload();
  void cancelUpdateDownload();

  // The verification.
  void updateDownloadOf(const QString& version, const std::optional<QString>& path, const std::optional<QString>& error);
  void updateOf(const QString& version, const std::optional<QString>& failure, const std::optional<QString>& staged,
                const std::optional<QString>& route);
  std::optional<QString> updateRouteForApp(const QString& appPath) const;

  // Install, relaunch and clean-up.
  std::optional<QString> updateInstallBlockedReason() const;
  void installUpdate();
  void openUpdateDMG(const std::optional<QString>& reason);
  void relaunchUpdatedApp(const QString& appPath);
  void finishPreviousUpdate();

  // Phases, the gate, prompts and the settings controls.
  void setUpdatePhase(int phase);
  bool updatePopupAllowed();
  void whenUpdatePopupMayShow(std::function<void()> show);
  void offerUpdate(bool interactive);
  void showUpdateOffer();
  void showUpdateDownloadFailed(const QString& text);
  void showUpdateReady(bool now);
  QString updateStatusText() const;
  OrvantaUpdateTint updateStatusTint() const;
  void refreshUpdateSettings();
  void generalUpdateButtonClicked();
  void checkForUpdatesInteractive();
  // The settings button's title, tint and whether it is enabled, by phase.
  struct ButtonLook {
    QString title;
    OrvantaUpdateTint tint;
    bool enabled;
  };
  ButtonLook updateButtonLook() const;
  // Quitting: the launch check, the gate's retries and the status wait are
  // taken back; a running download stops, and nothing of it is reported.
  void stopTimers();
  void stopForQuit();
  // A feed request or a download is under way on the shared pool.
  bool transferRunning() const;

  // The update state (main thread).
  int _updPhase = 0;
  bool _updFromLaunch = false;
  bool _updShootStarted = false;
  int _updSheetWaits = 0;
  QString _updVersion;
  QString _updURL;
  std::optional<QString> _updNotesURL;
  double _updFraction = -1;
  QString _updFailText;
  QString _updDMG;
  QString _updStaged;
  std::optional<QString> _updRouteReason;
  std::shared_ptr<orvanta::update::UpdateDownload> _updDownload;
  QDateTime _updLastChecked;

  // Values of the running app, taken from the bundle; tests set their own.
  QString _displayVersion;  // empty when the bundle has none
  QString _bundleId;
  QString _appPath;         // the running bundle's standardized path
  long _pid = 0;
  // The site, the maker's key and the places and operations a test replaces.
  orvanta::update::UpdateSite _site;
  std::optional<orvanta::update::PublicKey> _makerKey;
  QString _tempDir;
  orvanta::update::ExtractLimits _limits;
  orvanta::update::InstallFiles _files;
  std::function<orvanta::update::RouteProbe(const std::string& appPath)> _routeProbe;
  // Moves a path to the Trash; the error text on failure.
  std::function<bool(const QString& path, QString* error)> _trash;
  // Starts the relaunch command; the error text on failure.
  std::function<bool(const std::vector<std::string>& argv, QString* error)> _relaunchRunner;
  // Date texts of the status line ("Today at 09:30").
  std::function<QString(const QDateTime&)> _dateText;

 private:
  void log(const QString& line) const;
  // A one-shot on the main executor, taken back by stopTimers.
  void after(double seconds, std::function<void()> fn);
  std::vector<orvanta::Executor::TaskId> _timers;
  // Set at quit: a feed request still running ends instead of waiting out its time-out.
  std::shared_ptr<std::atomic<bool>> _feedCancel = std::make_shared<std::atomic<bool>>(false);
  bool trash(const QString& path) const;
  void sweepUnfinishedWork();
  std::weak_ptr<int> alive() const { return _alive; }
  OrvantaSelfUpdateHooks _hooks;
  OrvantaNotificationCenter& _center;
  bool _observing = false;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
