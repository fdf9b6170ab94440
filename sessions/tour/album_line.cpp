/*
 * Works out what the header's album line shows and builds the menu that opens from it. Subtitle,
 * spoken value, tooltip and symbol are computed from one state snapshot and share a single test
 * for whether the shoot is online. For the menu, the account's albums are fetched with a
 * notification request, facts and callbacks are turned into themed entries, and these are shown
 * either as a themed menu or converted to a native QMenu. The only state kept between calls is a
 * guarded pointer to the native menu.
 */
#include "sessions/tour/album_line.h"

#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QDir>
#include <QVariantMap>

#include "kit/control_factory.h"
#include "platform/notifications/notification_center.h"
#include "base/qt/qt_text.h"

namespace {

// fileName() is empty for a path ending in a slash, so the path is cleaned first: /Shoots/Gala/
// gives "Gala".
QString lastComponent(const QString& path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

QString folderSubtitle(const OrvantaAlbumLineState& s) {
  return s.targetDir.isEmpty() ? QStringLiteral("No folder chosen") : lastComponent(s.targetDir);
}

// An absent value takes the fallback, and any type that converts to bool is accepted, so the
// number 1 counts as true.
bool boolValue(const QVariant& v, bool fallback) { return v.isValid() && v.canConvert<bool>() ? v.toBool() : fallback; }

}  // namespace

bool orvantaHeaderShootIsOnline(const OrvantaAlbumLineState& s) {
  return s.statusSeen && s.syncOn && s.signedIn && !s.albumName.isEmpty();
}

QString orvantaHeaderAlbumSubtitle(const OrvantaAlbumLineState& s) {
  // Once a status has arrived, the album name shows only while online; before that a known name is
  // shown on trust. Signed out with album "Gala" and folder /Shoots/May, the line reads "Gala" at
  // first and "May" after the status.
  if (s.statusSeen) return orvantaHeaderShootIsOnline(s) ? s.albumName : folderSubtitle(s);
  return s.albumName.isEmpty() ? folderSubtitle(s) : s.albumName;
}

QString orvantaHeaderAlbumSpokenValue(const OrvantaAlbumLineState& s) {
  const QString subtitle = orvantaHeaderAlbumSubtitle(s);
  if (orvantaHeaderShootIsOnline(s)) return QStringLiteral("Orvanta Media: %1").arg(subtitle);
  // Names the first condition that fails, so with sync off and nobody signed in only the sync is
  // mentioned.
  const QString why = !s.syncOn     ? QStringLiteral("Orvanta Media is off")
                      : !s.signedIn ? QStringLiteral("not signed in to Orvanta Media")
                                    : QStringLiteral("no Orvanta Media album picked");
  // The wording is adapted before the values go in, so folder names are not altered. Passing both
  // to one arg() call also keeps a "%2" inside a folder name from being replaced.
  return orvantaLinuxWords(QStringLiteral("On this Mac: %1 (%2)")).arg(subtitle, why);
}

QString orvantaHeaderAlbumToolTip(const OrvantaAlbumLineState& s) {
  return orvantaHeaderAlbumSpokenValue(s) +
         orvantaLinuxWords(QStringLiteral("\nClick for Orvanta Media albums and the lists on this Mac."));
}

QString orvantaHeaderAlbumSymbol(const OrvantaAlbumLineState& s) {
  return orvantaHeaderShootIsOnline(s) ? QStringLiteral("cloud") : QStringLiteral("laptopcomputer");
}

bool orvantaHeaderAlbumMenuAvailable(const OrvantaAlbumLineState& s, bool clickableAreaExists) {
  return s.statusSeen && clickableAreaExists;
}

OrvantaAccountAlbums orvantaAccountAlbums(OrvantaNotificationCenter& center) {
  OrvantaAccountAlbums answer;
  // Only its address is used, as the observer's identity for this one request.
  int token = 0;
  const auto observer = center.addObserver(QStringLiteral("OrvantaOnlineAlbums"), &token,
                                           [&answer](const OrvantaNotification& n) {
                                             const QVariantMap& m = n.userInfo;
                                             answer.albums = m.value(QStringLiteral("albums")).toList();
                                             const QVariant sel = m.value(QStringLiteral("selected"));
                                             answer.selected = sel.isValid() ? sel.toString() : QString();
                                             // When a key is missing, signedIn counts as false but
                                             // syncOn as true, so an answer that says nothing
                                             // about sync is not shown as switched off.
                                             answer.signedIn = boolValue(m.value(QStringLiteral("signedIn")), false);
                                             answer.syncOn = boolValue(m.value(QStringLiteral("syncOn")), true);
                                           });
  center.post(QStringLiteral("OrvantaOnlineAlbumsRequest"));
  // The handler refers to the local answer, so it must be gone before the function returns. Only
  // what is answered inside the post is collected.
  center.removeObserver(observer);
  return answer;
}

std::vector<OrvantaThemedMenuEntry> orvantaAlbumMenuEntries(const OrvantaAlbumMenuFacts& f,
                                                            const OrvantaAlbumMenuActions& a) {
  std::vector<OrvantaThemedMenuEntry> out;
  auto header = [&](const QString& title, const QString& icon, bool menuTitle) {
    out.push_back(OrvantaThemedMenuEntry::header(title, icon, menuTitle));
  };
  auto separator = [&] { out.push_back(OrvantaThemedMenuEntry::separator()); };
  auto item = [&](const QString& title, std::function<void()> action, bool enabled = true) {
    out.push_back(OrvantaThemedMenuEntry::item(title, std::move(action)));
    out.back().enabled = enabled;
    // Points into the vector, so it is valid only until the next entry is added; callers set the
    // check state straight away.
    return &out.back();
  };

  const bool online = f.account.signedIn && f.account.syncOn;
  header(QStringLiteral("Events / Albums"), QString(), true);
  if (online) {
    header(QStringLiteral("Orvanta Media"), QStringLiteral("cloud"), false);
    if (f.account.albums.isEmpty()) item(QStringLiteral("No albums on this account yet"), nullptr, false);
    for (const QVariant& v : f.account.albums) {
      const QVariantMap album = v.toMap();
      const QString id = album.value(QStringLiteral("id")).toString();
      const QVariant name = album.value(QStringLiteral("name"));
      // A record without a usable name is listed by its id.
      const QString title =
          name.typeId() == QMetaType::QString && !name.toString().isEmpty() ? name.toString() : id;
      // Copied because the entry's action can run after the caller's actions struct is gone. The
      // copy may be empty, which the lambda checks.
      auto switchAlbum = a.switchAlbum;
      OrvantaThemedMenuEntry* e = item(title, [switchAlbum, id, title] {
        if (switchAlbum) switchAlbum(id, title);
      });
      e->checkable = true;
      e->checked = id == f.account.selected;
    }
    separator();
  }
  header(QStringLiteral("History"), QStringLiteral("clock.arrow.circlepath"), false);
  // Stands for a shoot that no selected album represents, and only if there are rows or a target.
  // Signed out with 12 rows and no folder, it reads "This shoot (on screen)".
  if ((!online || f.account.selected.isEmpty()) && (f.rowCount > 0 || !f.targetDir.isEmpty())) {
    const QString name = f.targetDir.isEmpty() ? QStringLiteral("This shoot")
                                               : QFileInfo(QDir::cleanPath(f.targetDir)).fileName();
    OrvantaThemedMenuEntry* e = item(QStringLiteral("%1 (on screen)").arg(name), nullptr, false);
    e->checkable = true;
    e->checked = true;
  }
  for (const auto& [id, title] : f.archives) {
    auto resume = a.resumeArchive;
    const QString archiveId = id;
    OrvantaThemedMenuEntry* e = item(title, [resume, archiveId] {
      if (resume) resume(archiveId);
    });
    e->checkable = true;
  }
  // Depends on anyArchiveIds, not on the list above being empty, so the two may differ.
  if (!f.anyArchiveIds) item(QStringLiteral("No saved lists yet"), nullptr, false);
  separator();
  item(QStringLiteral("Export This List…"), a.exportList, f.rowCount > 0);
  item(QStringLiteral("Open a List…"), a.openList);
  // At most one of these closing items appears; someone signed out with sync off is offered the
  // sign-in.
  if (f.account.signedIn && !f.account.syncOn) {
    separator();
    item(QStringLiteral("Open Orvanta Media Settings…"), a.openMediaSettings);
  } else if (!f.account.signedIn) {
    separator();
    item(QStringLiteral("Sign in to Orvanta Media…"), a.signIn);
  }
  return out;
}

namespace {
// The QPointer turns null when the menu deletes itself, so the static never holds a dangling menu.
QPointer<QMenu>& nativeAlbumMenu() {
  static QPointer<QMenu> menu;
  return menu;
}
}  // namespace

void orvantaShowAlbumMenu(const std::vector<OrvantaThemedMenuEntry>& entries, QWidget* clickableArea, bool byMouse) {
  if (!clickableArea) return;
  if (byMouse) {
    OrvantaThemedMenu::showBelowView(entries, clickableArea);
    return;
  }
  // Closes a native menu that is still open, so the pointer below does not lose track of it.
  if (nativeAlbumMenu()) nativeAlbumMenu()->close();
  QMenu* menu = orvantaNativeMenuForEntries(entries, clickableArea->window());
  // popup() returns at once, so the menu has to outlive this function and delete itself when
  // closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  nativeAlbumMenu() = menu;
  menu->popup(clickableArea->mapToGlobal(QPoint(0, clickableArea->height() + 4)));
}

QMenu* orvantaOpenNativeAlbumMenu() { return nativeAlbumMenu(); }

QMenu* orvantaNativeMenuForEntries(const std::vector<OrvantaThemedMenuEntry>& entries, QWidget* parent) {
  using Kind = OrvantaThemedMenuEntry::Kind;
  auto* menu = new QMenu(QStringLiteral("Events / Albums"), parent);
  for (const auto& e : entries) {
    if (e.kind == Kind::Separator) {
      menu->addSeparator();
      continue;
    }
    QAction* item = menu->addAction(e.title);
    const bool hasAction = static_cast<bool>(e.action);
    // Entries without an action are greyed out even if marked enabled, as a click on them could do
    // nothing.
    item->setEnabled(e.kind != Kind::Header && e.enabled && hasAction);
    if (e.checkable) {
      item->setCheckable(true);
      item->setChecked(e.checked);
    }
    if (!e.icon.isEmpty())
      if (auto img = symbolImage(e.icon, 10, OrvantaColor())) item->setIcon(img->pixmap());
    if (hasAction && e.kind != Kind::Header) {
      // Copied so the click does not depend on the entries still existing. The menu is the
      // connection's context, so the connection ends with it.
      const std::function<void()> action = e.action;
      QObject::connect(item, &QAction::triggered, menu, [action] { action(); });
    }
  }
  return menu;
}
