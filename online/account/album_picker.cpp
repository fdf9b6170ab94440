// The album picker: the pane's album button, the list that drops from it and
// the operations that make an album current or drop it.
#include "online/account/album_picker.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWindow>
#include <cmath>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "platform/dispatch/dispatch.h"
#include "online/account/pane_kit.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {

// Keeps the account's current album and lets the user change it. The pane's button drops a list
// built from _albums, which a search field narrows once there are more than eight. A click on a
// row carries an index into _albums back to the controller, which closes the list before acting on
// it. A first choice is applied directly, while a change from one album to another is only
// requested through a notification. _albumWindow doubles as the open flag, so openAlbumList and
// closeAlbumList each refresh the button after changing it.
const QString kAlbumIdKey = QStringLiteral("OrvantaMediaAlbumId");

// Accepts only values that really hold a string: a missing key, a null or a number gives the
// fallback, where toString() would turn 42 into "42". An empty string still counts as a string and
// is returned as it is.
QString textOr(const QVariant& v, const QString& fallback) {
  return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

// The list: a borderless window above its button's window that takes the
// keyboard (its search field must have it).
class OrvantaAlbumListWindow : public QWidget {
 public:
  explicit OrvantaAlbumListWindow(QWidget* parent)
      : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    // The window itself paints no backdrop, so what shows is the surface laid inside it by
    // openAlbumList.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
};

}  // namespace

// ---------------------------------------------------------------- rows

OrvantaAlbumRow::OrvantaAlbumRow(QWidget* parent) : QAbstractButton(parent) {
  // Rows refuse the focus so that clicking one does not pull the keyboard out of the search field.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  OrvantaLayer::of(this)->cornerRadius = 7;
  auto make = [this](const QFont& f, const OrvantaColor& c, Qt::Alignment a) {
    OrvantaLabel* l = orvanta_pane_label(this, QString());
    l->setFont(f);
    l->setTextColor(c);
    l->setAlignment(a | Qt::AlignVCenter);
    // The labels cover most of the row. Letting the mouse through them keeps hover and clicks with
    // the row, which is the button.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->setElideMode(Qt::ElideRight);
    return l;
  };
  check_ = make(orvanta_bold_system_font(12), OrvantaTheme::brandTextColor(), Qt::AlignLeft);
  name_ = make(orvanta_system_font(13), orvanta_theme_ink(), Qt::AlignLeft);
  role_ = make(orvanta_system_font(11), orvanta_theme_help(), Qt::AlignRight);
}

// The tooltip carries the full name and role because both labels elide, the role after only 54
// points.
void OrvantaAlbumRow::setTitleText(const QString& name, const QString& role) {
  name_->setText(name);
  role_->setText(role);
  setToolTip(QStringLiteral("%1 — %2").arg(name, role));
  applyRowStyle();
}

void OrvantaAlbumRow::setSelectedRow(bool on) {
  selected_ = on;
  applyRowStyle();
}

void OrvantaAlbumRow::setHovered(bool on) {
  hover_ = on;
  applyRowStyle();
}

void OrvantaAlbumRow::enterEvent(QEnterEvent*) { setHovered(true); }
void OrvantaAlbumRow::leaveEvent(QEvent*) { setHovered(false); }

void OrvantaAlbumRow::resizeEvent(QResizeEvent*) { applyRowStyle(); }

// Lays out and colours the row from its current size and flags. The setters and resizeEvent all
// end here, so calls may come in any order and the last one leaves the row consistent.
void OrvantaAlbumRow::applyRowStyle() {
  const int w = width(), h = height();
  // Centres 17-point labels: a row 30 high gives y = 6. At a width of 292 the name runs from 28 to
  // 228 and the role from 230 to 284, leaving 8 at the right. The max keeps the name's width from
  // going negative in a very narrow row.
  const int y = (h - 17) / 2;
  check_->setGeometry(8, y, 16, 17);
  name_->setGeometry(28, y, std::max(0, w - 92), 17);
  role_->setGeometry(w - 62, y, 54, 17);
  check_->setText(selected_ ? QStringLiteral("✓") : QString());
  name_->setFont(orvanta_system_font(13, selected_ ? QFont::DemiBold : QFont::Normal));
  const bool dark = orvanta_online_look_is_dark();
  OrvantaLayer* layer = OrvantaLayer::of(this);
  // Hover is tested first, so the pointer's stronger tint also wins on the selected row, which
  // still shows its check mark and heavier font.
  if (hover_)
    layer->background = orvanta_theme_brand().withAlpha(dark ? 0.34 : 0.12);
  else if (selected_)
    layer->background = orvanta_theme_brand().withAlpha(dark ? 0.22 : 0.08);
  else
    layer->background = OrvantaColor();
  layer->update();
}

// ---------------------------------------------------------------- lookups

std::optional<QVariantMap> OrvantaOnlineController::selectedAlbum() const {
  if (!_albums || _selectedAlbumId.isEmpty()) return std::nullopt;
  for (const QVariant& a : *_albums) {
    const QVariantMap m = a.toMap();
    if (orvanta_album_id_text(m.value(QStringLiteral("id"))) == _selectedAlbumId) return m;
  }
  return std::nullopt;
}

QString OrvantaOnlineController::selectedAlbumName() const {
  const auto a = selectedAlbum();
  if (!a) return {};
  return textOr(a->value(QStringLiteral("name")), QStringLiteral("?"));
}

// ---------------------------------------------------------------- the button

void OrvantaOnlineController::updateAlbumButton() {
  if (!_albumButton) return;
  // The arrow follows _albumWindow, so this must run again after that pointer is set or cleared.
  const QString arrow = _albumWindow ? QStringLiteral("  ▴") : QStringLiteral("  ▾");
  QString title;
  bool enabled = false;
  // The order decides which message wins: sync off hides a missing sign-in, which hides a blocked
  // account, which hides an empty list. Only the last two branches enable the button, since only
  // they have albums to offer.
  if (!_syncEnabled) {
    title = QStringLiteral("Sync is off");
  } else if (!_signedIn) {
    title = QStringLiteral("Sign in first");
  } else if (_albumsBlockedReason) {
    title = QStringLiteral("Not enabled for Orvanta Tether");
  } else if (!_albums || _albums->isEmpty()) {
    title = QStringLiteral("No albums");
  } else if (const auto album = selectedAlbum()) {
    title = QStringLiteral("%1 [%2]%3")
                .arg(textOr(album->value(QStringLiteral("name")), QStringLiteral("?")),
                     textOr(album->value(QStringLiteral("role")), QStringLiteral("?")), arrow);
    enabled = true;
  } else {
    title = QStringLiteral("Choose an album") + arrow;
    enabled = true;
  }
  orvanta_theme_style_pill(_albumButton, title, enabled ? orvanta_theme_brand() : orvanta_theme_secondary(), enabled);
  _albumButton->setEnabled(enabled);
  _albumButton->setToolTip(_albumsBlockedReason.value_or(QString()));
}

void OrvantaOnlineController::albumButtonClicked() {
  if (!_syncEnabled || !_signedIn || !_albums || _albums->isEmpty()) return;
  if (_albumWindow)
    closeAlbumList();
  else
    openAlbumList();
}

// ---------------------------------------------------------------- the list

double OrvantaOnlineController::albumListHeightForRows(int rows) {
  // Room for one to seven rows of 30 plus 6 above and below: no albums give 42, five give 162, and
  // twenty stop at 222, after which the rows scroll.
  return std::min(std::max(rows, 1), 7) * 30 + 12;
}

void OrvantaOnlineController::openAlbumList() {
  // An open list is never replaced. A second window would overwrite the pointers that
  // closeAlbumList needs to take down the first.
  if (!_albumButton || !_albumButton->window() || _albumWindow) return;
  _albumFilter.clear();
  const int n = _albums ? int(_albums->size()) : 0;
  // Nine albums bring in the search strip, for a total height of 222 + 36 = 258. Eight already
  // scroll, but have no search field.
  _albumSearchable = n > 8;
  const int strip = _albumSearchable ? 36 : 0;
  const int H = int(albumListHeightForRows(n));
  const int T = H + strip;

  const QRect button(_albumButton->mapToGlobal(QPoint(0, 0)), _albumButton->size());
  QScreen* screen = _albumButton->window()->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // QRect::bottom() is the last row inside the button, hence the extra 1 before the gap of 4. A
  // button at y 700, 24 high, puts the list at 728. If 222 points from there pass the limit of 892
  // on a 900-point screen, the list goes above instead, at 700 - 4 - 222 = 474.
  int top = button.bottom() + 1 + 4;
  if (screen) {
    const QRect visible = screen->availableGeometry();
    const int limit = visible.y() + visible.height() - 8;
    if (top + T > limit) top = button.y() - 4 - T;
  }

  auto* window = new OrvantaAlbumListWindow(_albumButton->window());
  window->setGeometry(button.x(), top, button.width(), T);
  QWidget* content = orvanta_pane_popover_surface(window, button.width(), T);
  _albumWindow = window;

  // The callbacks below test this token before they touch the controller, so one that fires after
  // the controller has let go of _alive does nothing.
  std::weak_ptr<int> alive = _alive;
  if (_albumSearchable) {
    _albumSearchField = new QLineEdit(content);
    _albumSearchField->setGeometry(6, strip - 4 - 26, button.width() - 12, 26);
    _albumSearchField->setPlaceholderText(QStringLiteral("Search albums…"));
    _albumSearchField->setFrame(false);
    _albumSearchField->setFont(orvanta_system_font(12));
    const bool dark = orvanta_online_look_is_dark();
    QPalette pal = _albumSearchField->palette();
    pal.setColor(QPalette::Text, orvanta_theme_ink().color());
    pal.setColor(QPalette::PlaceholderText, orvanta_theme_help().color());
    _albumSearchField->setPalette(pal);
    _albumSearchField->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 7px; padding: 0 6px; }")
                                         .arg(dark ? QColor::fromRgbF(0.22f, 0.22f, 0.22f).name() : QStringLiteral("#F4F6F9")));
    QObject::connect(_albumSearchField, &QLineEdit::textChanged, _albumSearchField, [this, alive] {
      if (!alive.expired()) controlTextDidChange(_albumSearchField);
    });
  }
  _albumRowsHost = new QWidget(content);
  _albumRowsHost->setGeometry(0, strip, button.width(), H);
  // The rows need _albumRowsHost at its final size, because both the row width and the choice to
  // scroll are taken from it.
  rebuildAlbumRows();

  // Paired with the hold = false post in closeAlbumList. Every way of closing the list must go
  // through that method, or the hold is never released.
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineSettingsHoldOpen"),
                                                  {{QStringLiteral("hold"), true}});
  window->show();
  window->raise();
  // The list takes the keyboard, so its search field has it at once.
  window->activateWindow();
  if (QWindow* handle = window->windowHandle()) handle->requestActivate();
  if (_albumSearchField) _albumSearchField->setFocus(Qt::OtherFocusReason);

  _albumClickMonitor = OrvantaPaneClickMonitor::closingPopover(
      [this, alive]() -> QWidget* { return alive.expired() ? nullptr : _albumWindow.data(); },
      [this]() -> QWidget* { return _albumButton; }, [this] { closeAlbumList(); });
  updateAlbumButton();
  // Asked for last, so the list opens at once with the albums already known.
  refreshRemoteAlbums();
}

void OrvantaOnlineController::closeAlbumList() {
  _albumClickMonitor.reset();
  if (_albumWindow) {
    // The field lives on until the deferred delete runs. Disconnecting it stops a late text change
    // from reaching the controller after the list has closed.
    if (_albumSearchField) _albumSearchField->disconnect();
    _albumWindow->hide();
    // Deletion waits for the event loop because a row's own click can lead here through
    // albumRowPicked; deleting now would destroy the sender inside its signal.
    _albumWindow->deleteLater();
    _albumWindow = nullptr;
  }
  // The field and the rows' host belong to the window being deleted, so their pointers are dropped
  // with it. rebuildAlbumRows then returns early until the next opening.
  _albumSearchField = nullptr;
  _albumRowsHost = nullptr;
  _albumFilter.clear();
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineSettingsHoldOpen"),
                                                  {{QStringLiteral("hold"), false}});
  updateAlbumButton();
}

// Returns positions in _albums, not positions in the narrowed list, so a row can pass its number
// straight to the selection methods. Order is kept, and a blank filter matches everything.
std::vector<int> OrvantaOnlineController::filteredAlbumIndexes() const {
  std::vector<int> out;
  if (!_albums) return out;
  QString q = _albumFilter;
  while (!q.isEmpty() && (q.front() == QLatin1Char(' ') || q.front() == QLatin1Char('\t'))) q.remove(0, 1);
  while (!q.isEmpty() && (q.back() == QLatin1Char(' ') || q.back() == QLatin1Char('\t'))) q.chop(1);
  q = q.toLower();
  for (int i = 0; i < int(_albums->size()); ++i) {
    if (q.isEmpty()) {
      out.push_back(i);
      continue;
    }
    const QVariantMap a = (*_albums)[i].toMap();
    // Name and role are searched as one lowercase text: " Own " is trimmed to "own" and finds
    // "Lakeside" with the role "Owner". Missing fields count as empty here, so the "?" shown in a
    // row cannot be searched for.
    const QString text = QStringLiteral("%1 %2")
                             .arg(textOr(a.value(QStringLiteral("name")), QString()),
                                  textOr(a.value(QStringLiteral("role")), QString()))
                             .toLower();
    if (text.contains(q)) out.push_back(i);
  }
  return out;
}

void OrvantaOnlineController::rebuildAlbumRows() {
  if (!_albumRowsHost) return;
  // deleteLater leaves the child list unchanged while this loop walks it; the old widgets go once
  // control is back in the event loop.
  for (QObject* child : _albumRowsHost->children())
    if (auto* w = qobject_cast<QWidget*>(child)) w->deleteLater();
  const std::vector<int> idx = filteredAlbumIndexes();
  int W = _albumRowsHost->width();
  const int H = _albumRowsHost->height();
  if (idx.empty()) {
    OrvantaLabel* none = orvanta_pane_label(_albumRowsHost, QStringLiteral("No matching albums"));
    none->setFont(orvanta_system_font(12));
    none->setTextColor(orvanta_theme_help());
    none->setAlignment(Qt::AlignCenter);
    none->setGeometry(8, (H - 17) / 2, W - 16, 17);
    // A child added to a parent that is already visible stays hidden until shown, which matters
    // when the rows are rebuilt in an open list.
    none->show();
    return;
  }
  const int D = int(idx.size()) * 30;
  QWidget* parent = _albumRowsHost;
  int top = 6;
  // Seven rows need 210, exactly what a 222-point host leaves between its margins, so scrolling
  // starts at the eighth. The host keeps its opening height while the filter narrows the rows.
  if (D > H - 12) {
    auto* scroll = new QScrollArea(_albumRowsHost);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setGeometry(0, 6, W, H - 12);
    // No background of its own: the list's surface shows through.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    auto* doc = new QWidget;
    doc->setAutoFillBackground(false);
    // The scroller takes its width from the rows, so no row hides under it.
    W -= scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    doc->resize(W, D);
    scroll->setWidget(doc);
    scroll->show();
    parent = doc;
    // The scroll area already sits 6 points down, so rows inside it start at zero.
    top = 0;
  }
  std::weak_ptr<int> alive = _alive;
  for (int k = 0; k < int(idx.size()); ++k) {
    const QVariantMap a = (*_albums)[idx[k]].toMap();
    auto* row = new OrvantaAlbumRow(parent);
    row->setGeometry(4, top + 30 * k, W - 8, 30);
    row->setProperty("tag", idx[k]);
    row->setSelectedRow(orvanta_album_id_text(a.value(QStringLiteral("id"))) == _selectedAlbumId);
    row->setTitleText(textOr(a.value(QStringLiteral("name")), QStringLiteral("?")),
                      textOr(a.value(QStringLiteral("role")), QStringLiteral("?")));
    const int tag = idx[k];
    QObject::connect(row, &QAbstractButton::clicked, row, [this, alive, tag] {
      if (!alive.expired()) albumRowPicked(tag);
    });
    row->show();
  }
}

// The range is tested again because the row's number was fixed when the row was built, and _albums
// may have changed since.
void OrvantaOnlineController::albumRowPicked(int tag) {
  closeAlbumList();
  if (_albums && tag >= 0 && tag < int(_albums->size())) settingsPickedAlbumAtIndex(tag);
}

// ---------------------------------------------------------------- selection

void OrvantaOnlineController::settingsPickedAlbumAtIndex(int index) {
  if (!_albums || index < 0 || index >= int(_albums->size())) return;
  const QVariantMap a = (*_albums)[index].toMap();
  const QString id = orvanta_album_id_text(a.value(QStringLiteral("id")));
  // With no album yet there is nothing to switch away from, so the choice takes effect here and
  // the event data pull is offered straight after.
  if (_selectedAlbumId.isEmpty()) {
    selectAlbumAtIndex(index);
    offerEventDataPullForSelectedAlbum(QStringLiteral("in Settings"));
    return;
  }
  if (id == _selectedAlbumId) return;
  // Nothing is changed here: the current album stays selected until whoever handles this request
  // acts on it. An album without a name is announced by its id.
  OrvantaNotificationCenter::defaultCenter().post(
      QStringLiteral("OrvantaAlbumSwitchRequested"),
      {{QStringLiteral("id"), id}, {QStringLiteral("name"), textOr(a.value(QStringLiteral("name")), id)}});
}

void OrvantaOnlineController::selectAlbumAtIndex(int index) {
  if (!_albums || index < 0 || index >= int(_albums->size())) return;
  const QString id = orvanta_album_id_text((*_albums)[index].toMap().value(QStringLiteral("id")));
  if (id != _selectedAlbumId) {
    // Called while _selectedAlbumId still holds the old album, so both the old and new ids are
    // available at that moment. Moving it below the assignment would lose that.
    eventDataAlbumChangingTo(id);
    _selectedAlbumId = id;
    prefs().setString(kAlbumIdKey, id);
    // _galleryIds is cleared on the engine queue, in turn with the other work there, rather than
    // directly from this thread.
    if (_engineQueue) _engineQueue->async([this] { _galleryIds.clear(); });
    // The stage state belonged to the previous album and is reset before the source change is
    // announced and the socket restarted.
    _stageVersion = -1;
    _stageContentVersion = -1;
    _stageOnNow.reset();
    stageSourceChanged();
    restartStageSocket(QStringLiteral("album changed"));
    preloadLineupsForSelectedAlbum();
  }
  // Runs even when the album was already current, so choosing it again still refreshes.
  refresh();
}

void OrvantaOnlineController::deselectAlbum() {
  if (_selectedAlbumId.isEmpty()) return;
  // Logged before the id is cleared, since the message names it.
  orvanta_field_logf("[Orvanta][SHOOT] album {} deselected: the shoot on screen is on this Mac only",
                     _selectedAlbumId.toStdString());
  eventDataAlbumChangingTo(std::nullopt);
  _selectedAlbumId.clear();
  // The saved key is removed rather than set to an empty text, so no selection is left in the
  // preferences.
  prefs().removeObjectForKey(kAlbumIdKey);
  if (_engineQueue) _engineQueue->async([this] { _galleryIds.clear(); });
  _stageVersion = -1;
  _stageContentVersion = -1;
  _stageOnNow.reset();
  // With no album left to follow, the socket is closed, where selectAlbumAtIndex restarts it.
  closeStageSocket();
  stageSourceChanged();
  refresh();
}
