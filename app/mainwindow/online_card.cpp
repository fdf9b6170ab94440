// The Orvanta Media card of the top bar: the online status the online side
// posts (OrvantaOnlineStatus), its pause button and its click, which goes back
// to the online side as a notification.
#include <QAbstractButton>
#include <QCursor>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "base/field_log.h"
#include "platform/notifications/notification_center.h"
#include "base/qt/qt_text.h"

namespace {

// Each posting is read through the three typed readers here and copied into the window's own
// fields, which the button refresh and the card's click read later. observeOnlineStatus has to run
// after the card's widgets are made, since it connects just those that exist by then. The clicks
// change no status field here: they post a notification, open the menu or call the host. Each
// callback holds a weak reference to _alive and does nothing once that has expired.
QString statusText(const QVariantMap& info, const QString& key, const QString& fallback) {
  const QVariant v = info.value(key);
  // The type has to be a string: a number or a missing key gives the fallback, while an empty
  // string passes as it is.
  return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}
bool statusBool(const QVariantMap& info, const QString& key, bool fallback) {
  const QVariant v = info.value(key);
  // A missing key gives an invalid variant and so the fallback. Text converts too: "false", "0"
  // and the empty string read as false, other words as true.
  return v.isValid() && v.canConvert<bool>() ? v.toBool() : fallback;
}
long statusInt(const QVariantMap& info, const QString& key) {
  const QVariant v = info.value(key);
  bool ok = false;
  // ok turns false for a missing key or text that is no number, so "6" gives 6 and "six" gives 0.
  // Callers can't tell an unknown count from a count of zero.
  const long n = static_cast<long>(v.toLongLong(&ok));
  return ok ? n : 0;
}

}  // namespace

// Call it once per window: a second call would connect the buttons again, and one click on pause
// would then post two toggles.
void OrvantaMainWindow::observeOnlineStatus() {
  std::weak_ptr<int> alive = _alive;
  OrvantaNotificationCenter::defaultCenter().addObserver(
      QStringLiteral("OrvantaOnlineStatus"), this, [this, alive](const OrvantaNotification& n) {
        // The test has to come before the member call, because the captured this may already be
        // gone when alive has expired.
        if (!alive.expired()) onlineStatusChanged(n.userInfo);
      });
  if (_cloudCardHit)
    connect(_cloudCardHit, &QAbstractButton::clicked, this, [this, alive] {
      if (!alive.expired()) cloudCardClicked();
    });
  if (_cloudPauseButton)
    connect(_cloudPauseButton, &QAbstractButton::clicked, this, [this, alive] {
      if (!alive.expired()) cloudPauseClicked();
    });
}

// Takes a posting as the whole state, not as a change: a key left out goes to its default instead
// of keeping its former value. Each field is stored before the layoutUI that its change calls for,
// and an unchanged value causes no layout.
void OrvantaMainWindow::onlineStatusChanged(const QVariantMap& info) {
  const QString text = statusText(info, QStringLiteral("text"), QStringLiteral("—"));
  const QString state = statusText(info, QStringLiteral("state"), QStringLiteral("off"));
  // The last branch takes "off" and also any state word not listed here, so a new word shows in
  // the help colour until it gets a branch.
  const OrvantaColor color = state == QLatin1String("ok")      ? OrvantaTheme::greenColor()
                             : state == QLatin1String("busy")  ? OrvantaTheme::blueColor()
                             : state == QLatin1String("warn")  ? OrvantaTheme::orangeColor()
                             : state == QLatin1String("error") ? OrvantaTheme::redColor()
                                                               : orvanta_theme_help();
  if (_cloudCardValue) {
    _cloudCardValue->setText(QStringLiteral("● ") + text);
    _cloudCardValue->setTextColor(color);
  }

  // A posting without the key counts as sync on.
  const bool syncOn = statusBool(info, QStringLiteral("syncOn"), true);
  if (syncOn != _cloudSyncOn) {
    _cloudSyncOn = syncOn;
    layoutUI();
  }
  _cloudPaused = statusBool(info, QStringLiteral("paused"), false);
  _cloudQueued = statusInt(info, QStringLiteral("queued"));
  // Judged from the words on the card by exact comparison, so rewording "Off" or "Sign in" on the
  // posting side changes this flag. A missing text has become "—" by now and counts as true.
  const bool signedInSyncOn = text != QLatin1String("Off") && text != QLatin1String("Sign in");
  if (signedInSyncOn != _cloudSignedInSyncOn) {
    _cloudSignedInSyncOn = signedInSyncOn;
    layoutUI();
    _host.refreshStageChip();
  }
  // Just stored here: refreshOnlineCardButtons below applies it together with _cloudPaused.
  _cloudCanPause = statusBool(info, QStringLiteral("canPause"), false);

  QString tip = orvantaLinuxWords(
      QStringLiteral("Orvanta Media holds web-ready photos: JPEG, PNG, HEIC, TIFF and WebP.\n"
                     "RAW files (CR2/CR3, NEF, ARW, DNG…) stay on this Mac and are never uploaded.\n"
                     "Shooting RAW+JPEG uploads the JPEG; the RAW stays in your target and backup folders."));
  const long waiting = statusInt(info, QStringLiteral("waitingOnDisk"));
  // The number fills %1 first, then the two-string arg fills %2 and %3: 1 gives "1 photo in the
  // target folder is", 3 gives "3 photos in the target folder are". Zero adds no paragraph.
  if (waiting >= 1)
    tip += QStringLiteral(
               "\n\n%1 photo%2 in the target folder %3 not on Orvanta Media yet. Sign in and pick the album: they "
               "upload by themselves.")
               .arg(waiting)
               .arg(waiting == 1 ? QString() : QStringLiteral("s"), waiting == 1 ? QStringLiteral("is")
                                                                                 : QStringLiteral("are"));
  if (statusBool(info, QStringLiteral("offline"), false))
    tip += orvantaLinuxWords(QStringLiteral(
        "\n\nNo internet right now. Keep shooting — the queue holds and goes up as soon as the Mac is back online."));
  const QString note = statusText(info, QStringLiteral("note"), QString());
  if (!note.isEmpty()) tip += QStringLiteral("\n\n") + note;
  if (_cloudCardHit) _cloudCardHit->setToolTip(tip);

  _cloudAlbumName = statusText(info, QStringLiteral("album"), QString());
  _cloudAlbumId = statusText(info, QStringLiteral("albumId"), QString());
  // Without the key the text decides, by its beginning: "Sign in" and "Sign in · 6 waiting" both
  // mean signed out, though the exact test above counts the second as sync on.
  _cloudSignedIn = info.contains(QStringLiteral("signedIn"))
                       ? statusBool(info, QStringLiteral("signedIn"), false)
                       : !text.startsWith(QLatin1String("Sign in"));
  // Compares the subtitle still on screen with the one the new state gives, so the full layout
  // runs just when the words differ.
  if (_brandSub && _brandSub->text() != orvantaHeaderAlbumSubtitle(albumLineState())) layoutUI();  // its width
  else refreshAlbumLine();

  const bool active = statusBool(info, QStringLiteral("stageCall"), false);
  const bool stageOn = statusBool(info, QStringLiteral("stageCallOn"), false);
  // Worked out before the field is overwritten; afterwards the two would always be equal.
  const bool stageOnChanged = stageOn != _stageCallTurnedOn;
  _stageCallTurnedOn = stageOn;
  // A change of stageCall goes first: if both flags change in one posting, the host gets
  // setStageCallActive and the settings pane is not refreshed from here.
  if (active != _stageActive) {
    _stageActive = active;
    layoutUI();
    _host.setStageCallActive(active);
  } else if (stageOnChanged) {
    _host.refreshStageSettingsPane();
  }

  // Runs for the first posting only, so the log gets one launch line with the album known at that
  // time.
  if (!_cloudStatusSeen) {
    _cloudStatusSeen = true;
    layoutUI();
    orvanta_field_logf("[Orvanta][SHOOT] launch: {}",
                       _cloudAlbumName.isEmpty() ? std::string("no album") : _cloudAlbumName.toStdString());
  }
  refreshOnlineCardButtons();

  if (_cloudBarTrack) {
    const QVariant p = info.value(QStringLiteral("progress"));
    bool ok = false;
    // A missing value becomes -1 and text that is no number leaves ok false; both hide the bar.
    // The ends 0 and 1 still show it.
    const double progress = p.isValid() ? p.toDouble(&ok) : -1;
    const bool shown = ok && progress >= 0 && progress <= 1;
    _cloudBarTrack->setVisible(shown);
    if (shown && _cloudBarFill) {
      OrvantaLayer::of(_cloudBarTrack)->background = OrvantaTheme::softBorderColor();
      OrvantaLayer::of(_cloudBarFill)->background = OrvantaTheme::blueColor();
      // The fill keeps at least 2 pixels, so a start at 0 can be seen: on a track 200 wide, 0.5
      // gives 100 and 0.005 gives 2 instead of 1.
      _cloudBarFill->setGeometry(0, 0, std::max(2, int(progress * _cloudBarTrack->width())), _cloudBarTrack->height());
    }
  }
}

// Draws from _cloudCanPause and _cloudPaused without changing them, so it can be called again at
// any time after they are set.
void OrvantaMainWindow::refreshOnlineCardButtons() {
  if (_cloudPauseButton) {
    _cloudPauseButton->setVisible(_cloudCanPause);
    if (_cloudPaused) {
      styleCardGlyphButton(_cloudPauseButton, QStringLiteral("play.fill"), QStringLiteral("▶"),
                           OrvantaTheme::orangeColor(), true);
      _cloudPauseButton->setToolTip(QStringLiteral("Resume Orvanta Media uploads"));
    } else {
      styleCardGlyphButton(_cloudPauseButton, QStringLiteral("pause.fill"), QStringLiteral("❙❙"), orvanta_theme_help(),
                           false);
      _cloudPauseButton->setToolTip(QStringLiteral("Pause Orvanta Media uploads"));
    }
  }
  // While the pause button is offered, the card itself takes no clicks.
  if (_cloudCardHit) _cloudCardHit->setEnabled(!_cloudCanPause);
}

void OrvantaMainWindow::cloudCardClicked() {
  // "Sign in · 6 waiting" counts as signed in with sync on for the card's
  // other readers, but a click on it signs in: the album menu needs an account.
  if (!_cloudSignedInSyncOn || !_cloudSignedIn) {
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineCardClicked"));
    return;
  }
  // The card's own menu: a platform menu, opened without a nested loop.
  if (_onlineCardMenu) _onlineCardMenu->close();
  auto* menu = new QMenu(QStringLiteral("Orvanta Media"), _window);
  // popup returns at once, so the menu has to outlive this method; it deletes itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  std::weak_ptr<int> alive = _alive;
  // The inner lambda copies what it needs, since it runs after this method and its locals are
  // gone.
  auto item = [&](const QString& title, void (OrvantaMainWindow::*action)()) {
    QObject::connect(menu->addAction(title), &QAction::triggered, this, [this, alive, action] {
      if (!alive.expired()) (this->*action)();
    });
  };
  item(QString::fromUtf8("Change Album…"), &OrvantaMainWindow::albumChipClicked);
  item(QStringLiteral("Pause / Resume Uploads"), &OrvantaMainWindow::cloudPauseClicked);
  menu->addSeparator();
  item(QString::fromUtf8("Clear Orvanta Media Queue…"), &OrvantaMainWindow::cloudCancelWaitingClicked);
  _onlineCardMenu = menu;
  // Global coordinates, 4 pixels under the card's lower edge, or at the pointer when there is no
  // card.
  const QPoint below = _cloudCard ? _cloudCard->mapToGlobal(QPoint(0, _cloudCard->height() + 4)) : QCursor::pos();
  menu->popup(below);
}

void OrvantaMainWindow::cloudCancelWaitingClicked() {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineCancelWaitingRequested"));
}

// isVisible is also false when a parent is hidden, so the menu is not hung on a line nobody sees.
// With neither widget nothing opens.
void OrvantaMainWindow::albumChipClicked() {
  // The album menu, below the album line when it shows, else below this card.
  QWidget* below = _brandSubHit && _brandSubHit->isVisible() ? static_cast<QWidget*>(_brandSubHit) : _cloudCard;
  if (below) _host.brandAlbumClicked(below, true);
}

// The notification carries no wanted state, and _cloudPaused stays as it is until a status posting
// brings the new value.
void OrvantaMainWindow::cloudPauseClicked() {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlinePauseToggled"));
}
