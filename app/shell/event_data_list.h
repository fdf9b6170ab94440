#pragma once
// Event Data in the list of names: the refresh button and menu items, pulled
// lists put into the list (filling, Replace / Add, a refreshed list), the
// protection of names typed by hand, the server names, and the line-up
// merge. Main thread only.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

class OrvantaAppDelegate;

inline constexpr const char* kOrvantaLineupServerNamesKey = "OrvantaLineupServerNames";

class OrvantaEventDataList {
 public:
  explicit OrvantaEventDataList(OrvantaAppDelegate& app);

  // The header's refresh button and the menu item.
  bool headerShootIsOnline() const;
  bool headerAlbumRefreshAvailable() const;
  bool mediaRefreshAvailableNow() const;
  std::optional<QString> mediaRefreshBlockedReason() const;
  void setMediaRefreshBusy(bool busy);
  void refreshFromOrvantaMedia();
  void mediaRefreshDone(const QVariantMap& payload);
  void pullListFromOrvantaMedia();

  // Pulled lists.
  void listPulled(const QVariantMap& payload);
  bool applyPulledList(const QStringList& names, const std::optional<QVariantList>& rows, const QString& album);
  std::optional<QString> applyRefreshedList(const QStringList& names, const std::optional<QVariantList>& rows,
                                            const QString& album, const std::optional<QString>& source);
  QStringList handAddedNamesAgainst(const std::optional<QStringList>& pulled);
  bool confirmReplacingHandAddedNames(const QStringList& names);
  void rememberServerNames(const QVariantList& rows);

  // The line-up merge.
  void applyLineupRefresh(const QVariantList& rows);

  bool rowsHaveEventDataIDs() const;

  // The saved list is in (the window restored it): a list that arrived
  // before it is applied now, on the main queue.
  void listRestored();

  bool _listRestored = false;
  // The last list delivered before the saved list was in.
  std::optional<QVariantMap> _heldPull;
  bool _mediaRefreshBusy = false;
  qint64 _mediaRefreshGen = 0;
  qint64 _refreshApplyTries = 0;

 private:
  void afterListPutIn();
  void setStatus(const QString& text, const QString& kind);

  OrvantaAppDelegate& _app;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
