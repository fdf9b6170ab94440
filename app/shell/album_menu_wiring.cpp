/*
 * Collects what the album menu needs to know from the shell, the list and the sessions, pairs it
 * with the actions its rows can start, and has the menu entries built from both. The facts are a
 * snapshot taken at each call, while the actions look up the sessions only when a row is chosen.
 * Settings and sign-in go out as notifications, the rest through the app delegate.
 */
#include "app/shell/album_menu_wiring.h"

#include "app/shell/app_delegate.h"
#include "app/shell/shell.h"
#include "list/shoot_list.h"
#include "platform/notifications/notification_center.h"
#include "sessions/shoot/shoot_sessions.h"
#include "sessions/tour/album_line.h"

std::vector<OrvantaThemedMenuEntry> orvanta_album_menu_entries(OrvantaAppDelegate& app) {
  OrvantaNotificationCenter& center = OrvantaNotificationCenter::defaultCenter();
  OrvantaAlbumMenuFacts facts;
  facts.account = orvantaAccountAlbums(center);
  facts.targetDir = app.shell()._targetDir;
  facts.rowCount = long(app.list()._listData._rows.size());
  OrvantaShootSessions& sessions = app.sessions();
  const QStringList ids = sessions.shootArchiveIdsNewestFirst();
  // Taken from the ids, not from the archives read below: if ids exist but each archive comes back
  // empty, this is true while the archive list stays empty.
  facts.anyArchiveIds = !ids.isEmpty();
  for (const QString& id : ids) {
    const QVariantMap archive = sessions.archive(id);
    if (!archive.isEmpty()) facts.archives.emplace_back(id, sessions.titleForShootArchive(archive));
  }

  // The rows' actions reach the controller weakly: a menu may outlive it.
  std::weak_ptr<int> alive = app.aliveToken();
  OrvantaAppDelegate* a = &app;
  // Wraps an action that takes no arguments, so the raw pointer is used only after the token has
  // been tested. The two actions above it in need, switching and resuming, take arguments and make
  // the same test themselves.
  auto guarded = [alive, a](std::function<void(OrvantaAppDelegate&)> fn) {
    return [alive, a, fn] {
      if (!alive.expired()) fn(*a);
    };
  };
  OrvantaAlbumMenuActions actions;
  actions.switchAlbum = [alive, a](const QString& id, const QString& name) {
    if (!alive.expired()) a->sessions().requestAlbumSwitchTo(id, name);
  };
  actions.resumeArchive = [alive, a](const QString& id) {
    if (!alive.expired()) a->sessions().confirmResumeArchive(id);
  };
  actions.exportList = guarded([](OrvantaAppDelegate& d) { d.sessions().exportCurrentListFromSheet(); });
  actions.openList = guarded([](OrvantaAppDelegate& d) { d.sessions().openListFromFile(); });
  // Captures nothing, so it needs no token.
  actions.openMediaSettings = [] {
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineShowSettingsTab"));
  };
  // The Orvanta Media card's click while signed out: the online side starts its sign-in.
  actions.signIn = [] { OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineCardClicked")); };
  return orvantaAlbumMenuEntries(facts, actions);
}

// Builds the entries anew for each click, so the menu shows the albums and rows of that moment.
void orvanta_brand_album_clicked(OrvantaAppDelegate& app, QWidget* clickableArea, bool byMouse) {
  orvantaShowAlbumMenu(orvanta_album_menu_entries(app), clickableArea, byMouse);
}
