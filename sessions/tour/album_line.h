#pragma once
// The album line under the application's title: which album the shoot
// uploads into (or the target folder when it stays on this computer), and
// the album menu it opens. Main thread only.
#include <QString>
#include <QVariantList>
#include <functional>
#include <utility>
#include <vector>

#include "kit/themed_menu.h"

class OrvantaNotificationCenter;
class QMenu;
class QWidget;

// What the main window knows from the online side's status.
struct OrvantaAlbumLineState {
  bool statusSeen = false;  // a first status has arrived
  bool syncOn = true;
  bool signedIn = false;
  QString albumName, albumId;
  QString targetDir;
};

bool orvantaHeaderShootIsOnline(const OrvantaAlbumLineState& s);
QString orvantaHeaderAlbumSubtitle(const OrvantaAlbumLineState& s);
QString orvantaHeaderAlbumSpokenValue(const OrvantaAlbumLineState& s);
// The spoken value with the line's hint, and the line's symbol.
QString orvantaHeaderAlbumToolTip(const OrvantaAlbumLineState& s);
QString orvantaHeaderAlbumSymbol(const OrvantaAlbumLineState& s);
bool orvantaHeaderAlbumMenuAvailable(const OrvantaAlbumLineState& s, bool clickableAreaExists);

// The account's albums as the online side answers them.
struct OrvantaAccountAlbums {
  QVariantList albums;  // maps with "id" (number or text) and "name"
  QString selected;
  bool signedIn = false;
  bool syncOn = true;
};
// Asks the online side; its answer comes within the request's post. Nobody
// answering leaves the start value (signed out, syncing).
OrvantaAccountAlbums orvantaAccountAlbums(OrvantaNotificationCenter& center);

struct OrvantaAlbumMenuFacts {
  OrvantaAccountAlbums account;
  QString targetDir;
  long rowCount = 0;
  // The kept shoots whose record is a dictionary, newest first: id and title.
  std::vector<std::pair<QString, QString>> archives;
  bool anyArchiveIds = false;  // also those whose record is not a dictionary
};

struct OrvantaAlbumMenuActions {
  std::function<void(const QString& id, const QString& name)> switchAlbum;
  std::function<void(const QString& id)> resumeArchive;
  std::function<void()> exportList, openList, openMediaSettings, signIn;
};

std::vector<OrvantaThemedMenuEntry> orvantaAlbumMenuEntries(const OrvantaAlbumMenuFacts& facts,
                                                            const OrvantaAlbumMenuActions& actions);

// A mouse click shows the entries in the themed menu below the clickable
// area; any other activation pops up the platform menu 4 points below its
// lower-left corner.
void orvantaShowAlbumMenu(const std::vector<OrvantaThemedMenuEntry>& entries, QWidget* clickableArea, bool byMouse);
// The platform menu for the same entries, titled "Events / Albums": headings
// disabled, a row enabled only when it is enabled and has an action; choosing
// a row runs its action. The caller owns the menu.
QMenu* orvantaNativeMenuForEntries(const std::vector<OrvantaThemedMenuEntry>& entries, QWidget* parent = nullptr);
// The platform menu the last keyboard activation popped up, while it is open.
QMenu* orvantaOpenNativeAlbumMenu();
