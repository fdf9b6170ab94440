// The Orvanta Media menu and the actions that live with it: upload now, the
// album question, the photos left out and the web interface.
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include "kit/alerts.h"
#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "base/qt/qt_text.h"

namespace {

// Runs the menu commands as round trips between the main thread and background queues. A command
// reads the controller's state and shows its alerts on the main thread, sends database work to the
// engine queue or the web-session request to a global queue, and comes back through mainAsync with
// plain counts or the text of the answer. Each way back tests a weak copy of _alive before it
// touches the controller, which may be gone by then. Starting, splitting and resuming a shoot only
// post a notification for others to act on.
const QString kMenuTitle = QStringLiteral("Orvanta Media");

// Returns only once the alert is answered. The callers count on that: they use the answer, or read
// the accessory, in the statements right after it.
long alert(const QString& message, const QString& informative, const QStringList& buttons, int escapeIndex = -1,
           QWidget* accessory = nullptr) {
  OrvantaAlertRequest r;
  r.message = message;
  r.informative = informative;
  r.buttons = buttons;
  r.escapeIndex = escapeIndex;
  r.accessory = accessory;
  return OrvantaAlerts::run(r);
}

// Only 1 goes without the "s": 0 gives "0 photos" and 2 gives "2 photos".
QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

}  // namespace

// The web-session link out of the answer, without a JSON parser: the value
// after "url":" up to the next unescaped quote, with "\/" made "/".
std::string orvanta_web_session_link(const std::string& body) {
  // The key has to match exactly, with no space after the colon. A body without it gives an empty
  // string, which openWebInterface takes as no link.
  static const std::string key = "\"url\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return {};
  std::string value;
  for (std::size_t i = at + key.size(); i < body.size(); ++i) {
    const char c = body[i];
    // A quote right after a backslash belongs to the value: a\"b" is read up to the last quote, as
    // a\"b.
    if (c == '"' && (i == 0 || body[i - 1] != '\\')) break;
    value += c;
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Skips the backslash alone; the next round copies the slash. Other escapes stay as written,
    // so a\/b\n becomes a/b\n with its last backslash kept.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '/') continue;
    out += value[i];
  }
  return out;
}

// ---------------------------------------------------------------- the menu

void OrvantaOnlineController::installMenu() {
  QMenuBar* bar = orvanta::menu::mainMenu();
  // A menu already in the bar ends the call, so repeated calls never add a second one.
  // reinstallMenuSoon leans on this.
  if (!bar || orvanta::menu::topLevelItem(bar, kMenuTitle)) return;
  auto* menu = new QMenu(bar);
  menu->setTitle(kMenuTitle);
  orvanta::menu::setAutoenablesItems(menu, false);
  std::weak_ptr<int> alive = _alive;
  auto add = [&](const QString& title, std::function<void()> action) {
    QAction* item = menu->addAction(QString());
    orvanta::menu::setItemTitle(item, title);
    // The menu belongs to the bar and may outlive the controller, while the actions hold a plain
    // `this`. The weak copy keeps a late click from reaching a controller that is gone.
    QObject::connect(item, &QAction::triggered, item, [alive, action] {
      if (!alive.expired()) action();
    });
    return item;
  };
  add(QStringLiteral("Settings…"), [this] { showWindow(); });
  add(QStringLiteral("Sign in…"), [this] { signInFromMenu(); });
  _syncMenuItem = add(QStringLiteral("Sync: On"), [this] { toggleSyncFromMenu(); });
  add(QStringLiteral("Pause/Resume Uploads"), [this] { togglePaused(); });
  add(QStringLiteral("Restart Uploads"), [this] { restartUploads(); });
  add(QStringLiteral("Clear Orvanta Media Queue…"), [this] { clearUploadQueue(); });
  add(QStringLiteral("Open Web Interface"), [this] { openWebInterface(); });
  add(QStringLiteral("Resume a Previous Shoot…"), [this] { resumeShoot(); });
  add(QStringLiteral("Start New Shoot…"), [this] { startNewShootFromMenu(); });
  add(QStringLiteral("Split a Folder…"), [this] { splitFolderFromMenu(); });
  add(QStringLiteral("Upload Photos Left Out…"), [this] { uploadExcludedPhotos(); });
  add(QStringLiteral("Upload This Shoot Now"), [this] { uploadShootNow(); });
  menu->addSeparator();
  add(QStringLiteral("Sign out"), [this] { signOut(); });
  orvanta::menu::insertMenuBefore(bar, menu, QStringLiteral("Help"));
  _onlineMenu = menu;
  // Runs once both members name the new menu, since a freshly built one starts with the title
  // "Sync: On" whatever the setting is.
  applySyncEnabledStyling();
}

void OrvantaOnlineController::reinstallMenuSoon() {
  std::weak_ptr<int> alive = _alive;
  // Two tries: the second does nothing while the menu of the first is still in the bar, and puts
  // it back if it was lost in between.
  for (double delay : {1.5, 4.0})
    orvanta::mainAfter(delay, [this, alive] {
      if (!alive.expired()) installMenu();
    });
}

void OrvantaOnlineController::signInFromMenu() {
  if (!_signedIn) {
    signIn();
    return;
  }
  // The name may be unset as well as empty; both get the sentence without a name.
  const QString who = _accountName && !_accountName->isEmpty()
                          ? QStringLiteral("This station is signed in to Orvanta Media as %1.").arg(*_accountName)
                          : QStringLiteral("This station is signed in to Orvanta Media.");
  alert(QStringLiteral("Already signed in"),
        who + QStringLiteral(" To use another account, choose Orvanta Media ▸ Sign out first."),
        {QStringLiteral("OK")});
}

void OrvantaOnlineController::startNewShootFromMenu() {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineStartNewShootRequested"));
}

void OrvantaOnlineController::splitFolderFromMenu() {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaSplitFolderRequested"));
}

void OrvantaOnlineController::resumeShoot() {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaShootResumeRequested"));
}

// ---------------------------------------------------------------- upload now

void OrvantaOnlineController::uploadShootNow() {
  if (!_signedIn) {
    signIn();
    return;
  }
  if (_selectedAlbumId.isEmpty()) {
    askWhichAlbumThen({});
    return;
  }
  // Cleared before the two calls below, so the ingest and the pump start with no outage noted,
  // whatever was recorded earlier.
  _offline = false;
  scheduleInstantIngest();
  kickUploadPump();
  std::weak_ptr<int> alive = _alive;
  auto tell = [this, alive] {
    if (alive.expired()) return;
    const QString name = selectedAlbumName();
    // The album's name goes in after the sentence has been through orvantaLinuxWords, so a name is
    // shown as it is and never reworded.
    alert(QStringLiteral("Uploading this shoot"),
          orvantaLinuxWords(
              QStringLiteral("The target folder is being scanned now; every photo not yet on Orvanta Media goes into "
                             "\"%1\" as long as the Mac is online. The Orvanta Media card shows how many are left."))
              .arg(name.isEmpty() ? QStringLiteral("the album") : name),
          {QStringLiteral("OK")});
  };
  // Without the database there are no failed uploads to retry, so the message is all that is left
  // to do.
  if (!_dbOk) {
    tell();
    return;
  }
  _engineQueue->async([this, alive, tell] {
    const int32_t retried = _db->retry_needs_attention(_env.env_id);
    orvanta::mainAsync([this, alive, tell, retried] {
      if (alive.expired()) return;
      // The first kick may have run before the retry changed anything, so a second one follows
      // when uploads came back. It goes before the alert, which would hold it up until someone
      // closes it.
      if (retried > 0) kickUploadPump();
      tell();
    });
  });
}

// ---------------------------------------------------------------- the album question

void OrvantaOnlineController::askWhichAlbumThen(std::function<void()> completion) {
  // With no albums there is nothing to ask, but the completion still runs, so the caller's next
  // step is not lost.
  if (!_albums || _albums->isEmpty()) {
    if (completion) completion();
    return;
  }
  auto* popup = new QComboBox;
  popup->resize(320, 26);
  QString remembered = prefs().stringForKey(QStringLiteral("OrvantaMediaAlbumId"));
  // Signed out mid-shoot, the current album is forgotten; the shoot still
  // open keeps the album its photos go to.
  if (remembered.isEmpty()) remembered = openShootAlbumId();
  int preselect = 0;
  for (int i = 0; i < int(_albums->size()); ++i) {
    const QVariantMap a = (*_albums)[i].toMap();
    // A value counts only when it is text: a missing name with the title "Spring" shows "Spring",
    // and with neither the entry reads "Album".
    QString title = a.value(QStringLiteral("name")).typeId() == QMetaType::QString ? a.value(QStringLiteral("name")).toString()
                    : a.value(QStringLiteral("title")).typeId() == QMetaType::QString
                        ? a.value(QStringLiteral("title")).toString()
                        : QStringLiteral("Album");
    // The album's index travels as the item's data and comes back below as the index for
    // selectAlbumAtIndex.
    popup->addItem(title, i);
    // When no id matches the remembered one, preselect stays 0 and the first album is offered.
    if (!remembered.isEmpty() && orvanta_album_id_text(a.value(QStringLiteral("id"))) == remembered) preselect = i;
  }
  popup->setCurrentIndex(preselect);
  // Set for exactly as long as the question is open, and dropped before the choice is applied and
  // the view refreshed.
  _askingWhichAlbum = true;
  alert(QStringLiteral("Which album is this shoot for?"),
        QStringLiteral("Every photo from this session uploads into the album you pick. You can change it later in "
                       "Orvanta Media settings."),
        {QStringLiteral("Shoot into This Album")}, -1, popup);
  _askingWhichAlbum = false;
  // The box has to outlive the alert, because the choice is read from it only now. This function
  // made it and deletes it.
  const int tag = popup->currentData().toInt();
  delete popup;
  selectAlbumAtIndex(tag);
  refresh();
  offerEventDataPullForSelectedAlbum(QStringLiteral("for this shoot"));
  if (completion) completion();
}

// ---------------------------------------------------------------- photos left out

void OrvantaOnlineController::uploadExcludedPhotos() {
  if (!_dbOk) return;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive] {
    const int32_t e = _db->upload_exclusion_count(_env.env_id);
    const int32_t l = _db->left_out_upload_count(_env.env_id);
    orvanta::mainAsync([this, alive, e, l] {
      if (alive.expired()) return;
      // A negative count is taken as 0 so that it cannot lower the other one: e = -1 and l = 3
      // give 3, not 2.
      const int n = std::max(e, 0) + std::max(l, 0);
      if (n < 1) {
        alert(QStringLiteral("Nothing is being left out"),
              QStringLiteral("Every photo in the target folder is already being uploaded."), {QStringLiteral("OK")});
        return;
      }
      // The sentence names only the causes that apply: e = 2, l = 0 speaks of photos already in
      // the folder, e = 0, l = 3 of cleared ones, and e = 2, l = 3 of both.
      const QString why = l < 1   ? QStringLiteral("These were already in the target folder when you chose it.")
                          : e < 1 ? QStringLiteral("These were cleared from the upload queue.")
                                  : QStringLiteral("These were cleared from the upload queue, or were already in the "
                                                   "target folder when you chose it.");
      const QStringList buttons{QStringLiteral("Upload Them"), QStringLiteral("Cancel")};
      const long answer =
          alert(QStringLiteral("Upload the %1 photo%2 left out?").arg(n).arg(plural(n)),
                why + QStringLiteral(" Uploading them adds them to your Orvanta Media galleries and uses plan storage."),
                buttons, OrvantaAlerts::cancelIndex(buttons));
      // Only the answer 1000 goes on to the upload; any other leaves the exclusions and the queue
      // as they were.
      if (answer != 1000) return;
      sendLeftOutPhotosThen([](int sent) {
        alert(QStringLiteral("%1 photo%2 queued").arg(sent).arg(plural(sent)),
              QStringLiteral("They start uploading within a few seconds."), {QStringLiteral("OK")});
      });
    });
  });
}

void OrvantaOnlineController::sendLeftOutPhotosThen(std::function<void(int)> completion) {
  if (!_dbOk) return;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, completion] {
    // The order matters: both changes come first, so that q and r count what is queued and still
    // left out afterwards.
    const int32_t x = _db->clear_upload_exclusions(_env.env_id);
    const int32_t s = _db->send_left_out_uploads(_env.env_id);
    const int32_t q = _db->upload_queue_count(_env.env_id);
    const int32_t r = leftOutCountOnEngineQueue();
    orvanta_field_logf("[Orvanta][SYNC] operator sent the photos left out: {} exclusion{} lifted, {} back in the queue",
                       x, x == 1 ? "" : "s", s);
    orvanta::mainAsync([this, alive, completion, x, s, q, r] {
      if (alive.expired()) return;
      _excludedCount = std::max(r, 0);
      // A negative queue count keeps the last known number, whereas the left-out count above falls
      // back to 0.
      if (q >= 0) _queuedCount = q;
      scheduleInstantIngest();
      kickUploadPump();
      refresh();
      // Reports lifted exclusions and requeued uploads together, 2 and 3 as 5. It is not called
      // without a database or once the controller is gone.
      if (completion) completion(std::max(x, 0) + std::max(s, 0));
    });
  });
}

// ---------------------------------------------------------------- the web interface

void OrvantaOnlineController::openWebInterface() {
  if (!_signedIn || _tokens.access_token.empty()) {
    _accountLine = QStringLiteral("Sign in first, then open the web interface.");
    refresh();
    return;
  }
  // Address, fallback and token are copied here on the main thread, so the worker never reads
  // members that may change meanwhile.
  const std::string url = _env.api_base_url + "/device/web-session";
  const std::string fallback = orvanta::online::web_interface_url(_env, _selectedAlbumId.toStdString());
  const std::string token = _tokens.access_token;
  std::weak_ptr<int> alive = _alive;
  orvanta::globalAsync(orvanta::QoS::Utility, [=, this] {
    int status = 0;
    std::string body;
    const bool answered = orvanta::online::authed_post(url, token, &status, &body);
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      // This particular 403 means the sign-in is an account and not a device, so the ordinary web
      // address for the selected album opens instead. Any other 403 ends in the error line below.
      if (answered && status == 403 && body.find("not_a_device") != std::string::npos) {
        orvanta_field_log("[Orvanta][WEB] account sign-in: opening Orvanta Media in the browser");
        _deps.openURL(QString::fromStdString(fallback));
        return;
      }
      // Only a 200 is searched for a link; every other outcome leaves it empty and goes on to the
      // refusal.
      const std::string link = answered && status == 200 ? orvanta_web_session_link(body) : std::string();
      if (!link.empty()) {
        const QString address = QString::fromStdString(link);
        // Without a colon, or with one in first place, the scheme stays empty and the link is
        // refused. The comparison is case-sensitive, and a strict parse with a host is needed too
        // before anything opens.
        const int colon = address.indexOf(QLatin1Char(':'));
        const QString scheme = colon > 0 ? address.left(colon) : QString();
        const QUrl parsed(address, QUrl::StrictMode);
        if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) && parsed.isValid() &&
            !parsed.host().isEmpty()) {
          _deps.openURL(address);
        } else {
          _accountLine = QStringLiteral("Couldn’t open the web interface — unexpected link.");
          refresh();
        }
        return;
      }
      // A request that got no answer is logged as 0, whatever value status holds.
      const int shown = answered ? status : 0;
      orvanta_field_logf("[Orvanta][WEB] web interface link refused: HTTP {}", shown);
      // An answer of 500 shows its number; a request without an answer gets the connection text.
      _accountLine = answered && status >= 400
                         ? QStringLiteral("Couldn’t open the web interface (Orvanta Media answered %1). Try again, or sign "
                                          "in again.")
                               .arg(status)
                         : QStringLiteral("Couldn’t open the web interface — check your connection and try again.");
      refresh();
    });
  });
}
