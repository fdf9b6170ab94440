// The album line under the title: its text, symbol and tooltip follow the
// online status and the target folder; a click opens the album menu.
#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "kit/control_factory.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "sessions/tour/album_line.h"

namespace {

// Tells a mouse click from a keyboard or accessibility activation.
class ClickSource : public QObject {
 public:
  using QObject::QObject;
  // Reading clears the flag, so one mouse click is not counted again for a later activation that
  // brings no mouse event.
  bool takeMouse() { return std::exchange(_mouse, false); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // The filter runs before the button handles the event, so the flag is set by the time clicked
    // is emitted. An activation that sends none of these events leaves the flag as it was.
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) _mouse = true;
    else if (e->type() == QEvent::KeyPress) _mouse = false;
    // Returning false passes the event on to the button.
    return false;
  }

 private:
  bool _mouse = false;
};

}  // namespace

OrvantaAlbumLineState OrvantaMainWindow::albumLineState() const {
  OrvantaAlbumLineState s;
  s.statusSeen = _cloudStatusSeen;
  s.syncOn = _cloudSyncOn;
  s.signedIn = _cloudSignedIn;
  s.albumName = _cloudAlbumName;
  s.albumId = _cloudAlbumId;
  s.targetDir = _host.targetDir();
  return s;
}

bool OrvantaMainWindow::albumMenuAvailable() const {
  return orvantaHeaderAlbumMenuAvailable(albumLineState(), _brandSubHit != nullptr);
}

void OrvantaMainWindow::refreshAlbumLine() {
  if (!_brandSub) return;
  const OrvantaAlbumLineState s = albumLineState();
  const QString subtitle = orvantaHeaderAlbumSubtitle(s);
  if (_brandSub->text() != subtitle) _brandSub->setText(subtitle);
  _brandSub->setAccessibleDescription(orvantaHeaderAlbumSpokenValue(s));
  if (_brandSubHit) {
    _brandSubHit->setToolTip(orvantaHeaderAlbumToolTip(s));
    _brandSubHit->setAccessibleDescription(orvantaHeaderAlbumSpokenValue(s));
  }
  if (_brandSubIcon) {
    // Drawn again when the symbol or the look changes.
    const QString symbol = orvantaHeaderAlbumSymbol(s);
    // The look is part of the key because the pixmap is drawn in a theme colour: symbol "x" is
    // kept as "x/dark" or "x/light". The key is stored even when no image is found, so a failed
    // one is not retried until the key changes.
    const QString key = symbol + (orvanta_theme_application_is_dark() ? QStringLiteral("/dark") : QStringLiteral("/light"));
    if (_brandSubIcon->property("orvantaSymbol").toString() != key) {
      _brandSubIcon->setProperty("orvantaSymbol", key);
      if (auto img = symbolImage(symbol, 10, orvanta_theme_help())) _brandSubIcon->setPixmap(img->pixmap());
    }
  }
}

void OrvantaMainWindow::observeAlbumLineClicks() {
  if (!_brandSubHit) return;
  // To be called once per button: a second call would add another filter and connection, and one
  // click would reach the host twice. The filter is a child of the button and goes away with it.
  auto* source = new ClickSource(_brandSubHit);
  _brandSubHit->installEventFilter(source);
  // Lets a click be dropped once _alive is released, before _host is touched.
  std::weak_ptr<int> alive = _alive;
  connect(_brandSubHit, &QAbstractButton::clicked, this, [this, alive, source] {
    if (!alive.expired()) _host.brandAlbumClicked(_brandSubHit, source->takeMouse());
  });
  if (_brandRefreshButton)
    connect(_brandRefreshButton, &QAbstractButton::clicked, this, [this, alive] {
      if (!alive.expired()) _host.refreshFromOrvantaMedia();
    });
}
