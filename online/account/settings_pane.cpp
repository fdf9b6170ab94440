// The Orvanta Media section of Settings: sync, account, album and queue, built
// into the view Settings hands over and restyled by every refresh.
#include <QAction>
#include <QWidget>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "online/account/online_controller.h"
#include "platform/dispatch/dispatch.h"
#include "online/account/pane_kit.h"
#include "platform/notifications/notification_center.h"
#include "base/qt/qt_text.h"

namespace {

// Builds a column of labels and buttons once for each new view it is handed, then brings them in
// line with the controller's state on every refresh. embedSettingsInPane creates the controls at
// fixed positions and wires their clicks back to the controller. refresh sets the account, verify
// and attention controls, then calls applySyncEnabledStyling, which dims and disables by the sync
// switch and ends in updateQueueRow. These methods share the member pointers to the controls,
// which can be unset before a pane is built, so their blocks test for a pane or control first.
OrvantaLabel* header(QWidget* view, const QString& text, int y, int w) {
  OrvantaLabel* l = orvanta_pane_label(view, text);
  l->setFont(orvanta_bold_system_font(10));
  l->setTextColor(orvanta_theme_help());
  l->setGeometry(16, y, w, 14);
  return l;
}

// Starts empty because refresh and updateQueueRow supply the text later. A long account name is
// cut with an ellipsis at the right, as the row has a fixed height of 18.
OrvantaLabel* line(QWidget* view, int y, int w) {
  OrvantaLabel* l = orvanta_pane_label(view, QString());
  l->setFont(orvanta_semibold_system_font(13));
  l->setTextColor(orvanta_theme_ink());
  l->setElideMode(Qt::ElideRight);
  l->setGeometry(16, y, w, 18);
  return l;
}

// The button is both sender and context of the connection, so Qt drops the connection together
// with the button. The action is copied into the lambda and may outlive the call that made it.
OrvantaPaneButton* button(QWidget* view, int x, int y, int w, int h, std::function<void()> action) {
  auto* b = new OrvantaPaneButton(view);
  b->setGeometry(x, y, w, h);
  QObject::connect(b, &QAbstractButton::clicked, b, [action] { action(); });
  return b;
}

// "%d upload%s stopped — …" with up to six attention lines.
QString attentionTooltip(int n, const QVariantList& lines) {
  // The plural follows n alone: 1 gives "1 upload stopped", 2 gives "2 uploads stopped".
  QString tip = QStringLiteral("%1 upload%2 stopped — Review to fix them one at a time, or act on all:\n")
                    .arg(n)
                    .arg(n == 1 ? "" : "s");
  // Bounded by the lines at hand as well as by six, so a list shorter than n is not read past its
  // end.
  const int listed = std::min<int>(6, int(lines.size()));
  for (int i = 0; i < listed; ++i) {
    const QVariantMap l = lines[i].toMap();
    const QString name = l.value(QStringLiteral("name")).toString();
    const QString why = l.value(QStringLiteral("why")).toString();
    // Without a reason the name stands alone, so no dangling dash is shown.
    tip += QStringLiteral("   %1\n").arg(why.isEmpty() ? name : name + QStringLiteral(" — ") + why);
  }
  // The remainder is taken from n and not from the length of the list. With n = 9 and eight lines,
  // six are listed and the tip ends in "and 3 more"; with n = 9 and two lines it says 7 more.
  if (listed < n) tip += QStringLiteral("   … and %1 more\n").arg(n - listed);
  return tip;
}

}  // namespace

void OrvantaOnlineController::embedSettingsInPane(QWidget* view) {
  if (!view) return;
  // The controls are built just once per view. Handing over the same view again skips to the
  // refresh at the end, so existing buttons and their connections stay as they are.
  if (view != _settingsPane) {
    _settingsPane = view;
    QList<QWidget*> old;
    for (QObject* child : view->children())
      if (auto* w = qobject_cast<QWidget*>(child)) {
        w->hide();
        // Deletion is deferred to the event loop, which keeps the child list unchanged while it is
        // being walked. Until then the old widgets are still children, so they are hidden here and
        // remembered in the list that the closing show loop skips.
        w->deleteLater();
        old << w;
      }
    // The two switch buttons are appended below, and applySyncEnabledStyling expects exactly two,
    // so entries from an earlier view must go first.
    _enableButtons.clear();
    const int w = view->width() - 32;
    std::weak_ptr<int> alive = _alive;
    // Wraps a controller call for a button. The weak pointer is tested at click time, so a click
    // that comes after the controller's lifetime token has expired does nothing.
    auto act = [this, alive](auto fn) {
      return [this, alive, fn] {
        if (!alive.expired()) fn(this);
      };
    };

    _paneTitle = orvanta_pane_label(view, QStringLiteral("ORVANTA MEDIA SETTINGS"));
    _paneTitle->setFont(orvanta_bold_system_font(14));
    _paneTitle->setTextColor(orvanta_theme_ink());
    _paneTitle->setAlignment(Qt::AlignCenter);
    _paneTitle->setGeometry(16, 10, w, 20);

    _syncHeader = header(view, QStringLiteral("SYNC"), 38, w);
    // Two equal columns with a gap of 8. A view 360 wide gives w = 328 and half = 160, so the
    // second button starts at 184 and ends at 344, flush with the full-width rows.
    const int half = (w - 8) / 2;
    _enableButtons.push_back(button(view, 16, 56, half, 28, act([](auto* c) { c->enableToggled(0); })));
    _enableButtons.push_back(button(view, 16 + half + 8, 56, half, 28, act([](auto* c) { c->enableToggled(1); })));
    _verifyButton = button(view, 16, 92, w, 30, act([](auto* c) { c->verifySync(); }));
    orvanta_theme_style_pill(_verifyButton, QStringLiteral("Verify sync with Orvanta Media"),
                             orvanta_theme_secondary(), true);

    _accountHeader = header(view, QStringLiteral("ACCOUNT"), 134, w);
    _accountNameLabel = line(view, 152, w);
    _signInButton = button(view, 16, 176, w, 30, act([](auto* c) { c->accountButtonClicked(); }));
    orvanta_theme_style_pill(_signInButton, QStringLiteral("Sign in to Orvanta Media"), orvanta_theme_brand(), true);
    // Placed exactly over the sign-in button for now. applySyncEnabledStyling later shares the row
    // between the two when signed in, or hides this one.
    _openWebButton = button(view, 16, 176, w, 30, act([](auto* c) { c->openWebInterface(); }));
    orvanta_theme_style_pill(_openWebButton, QStringLiteral("Open Web Interface"), orvanta_theme_secondary(), true);

    _albumHeader = header(view, QStringLiteral("ALBUM"), 218, w);
    _albumButton = button(view, 16, 236, w, 28, act([](auto* c) { c->albumButtonClicked(); }));
    updateAlbumButton();

    _queueHeader = header(view, QStringLiteral("QUEUE"), 276, w);
    _queueCountLabel = line(view, 294, w);
    _clearQueueButton = button(view, 16, 318, w, 30, act([](auto* c) { c->clearUploadQueue(); }));
    orvanta_theme_style_pill(_clearQueueButton, QStringLiteral("Clear Orvanta Media Queue…"),
                             orvanta_theme_secondary(), true);
    // Three columns with two gaps of 6. For w = 328 each is 105 wide and they start at 16, 127 and
    // 238; integer division leaves the last one ending a point short of the margin.
    const int third = (w - 12) / 3;
    _reviewStuckButton = button(view, 16, 362, third, 30, act([](auto* c) { c->reviewStuck(); }));
    _retryStuckButton = button(view, 16 + third + 6, 362, third, 30, act([](auto* c) { c->retryStuck(); }));
    _dismissStuckButton = button(view, 16 + 2 * (third + 6), 362, third, 30, act([](auto* c) { c->dismissStuck(); }));
    for (OrvantaPaneButton* b : {_reviewStuckButton, _retryStuckButton, _dismissStuckButton})
      orvanta_theme_style_pill(b, QString(), orvanta_theme_secondary(), true);
    // Children made in a view already on screen stay hidden until shown;
    // refresh() below hides what the state does not offer.
    for (QObject* child : view->children())
      if (auto* c = qobject_cast<QWidget*>(child); c && !old.contains(c)) c->show();
  }
  // Runs for a repeated view as well, so opening the section again shows current state at once.
  // The queue counts and the album list are then requested separately.
  refresh();
  if (_dbOk) _engineQueue->async([this] { refreshQueueCountsThen({}); });
  refreshRemoteAlbums();
}

// Applies the sync switch to the menu item and the pane. The menu item comes first because it has
// to be right even when no settings pane has been built.
void OrvantaOnlineController::applySyncEnabledStyling() {
  const bool on = _syncEnabled;
  if (_syncMenuItem) {
    _syncMenuItem->setText(on ? QStringLiteral("Sync: On") : QStringLiteral("Sync: Off"));
    _syncMenuItem->setCheckable(true);
    _syncMenuItem->setChecked(on);
  }
  if (!_settingsPane) return;
  if (_enableButtons.size() == 2) {
    orvanta_theme_style_pill(_enableButtons[0], QStringLiteral("On"), on ? orvanta_theme_brand() : orvanta_theme_secondary(),
                             true);
    orvanta_theme_style_pill(_enableButtons[1], QStringLiteral("Off"),
                             on ? orvanta_theme_secondary() : orvanta_theme_brand(), true);
    // Both halves stay enabled and opaque even with sync off; otherwise there would be no way to
    // turn it on again from this pane.
    for (auto* b : _enableButtons) {
      b->setEnabled(true);
      orvanta_set_view_alpha(b, 1.0);
    }
  }
  const double alpha = on ? 1.0 : 0.4;
  for (QWidget* v : std::initializer_list<QWidget*>{_accountHeader, _albumHeader, _queueHeader, _queueCountLabel,
                                                    _signInButton.data(), _openWebButton, _albumButton, _verifyButton})
    orvanta_set_view_alpha(v, alpha);
  if (_signInButton) _signInButton->setEnabled(on && !_updateBlocked);
  if (_signInButton && _openWebButton) {
    // The row is laid out afresh from the pane's width each time, so the result doesn't depend on
    // the previous layout. With x = 16 and a pane 360 wide, room is 328: signed in, each button
    // gets 160; signed out, the sign-in button takes all 328.
    const int x = _signInButton->x();
    const int room = _settingsPane->width() - 2 * x;
    if (_signedIn) {
      const int half = (room - 8) / 2;
      _signInButton->setGeometry(x, _signInButton->y(), half, _signInButton->height());
      _openWebButton->setGeometry(x + half + 8, _signInButton->y(), half, _signInButton->height());
    } else {
      _signInButton->setGeometry(x, _signInButton->y(), room, _signInButton->height());
    }
    _openWebButton->setVisible(_signedIn);
    _openWebButton->setEnabled(on && _signedIn && !_updateBlocked);
  }
  // This block can just switch buttons off. With sync on, their enabled state is whatever refresh
  // and updateAlbumButton set before.
  if (!on) {
    if (_albumButton) _albumButton->setEnabled(false);
    if (_verifyButton) _verifyButton->setEnabled(false);
  }
  updateQueueRow();
}

void OrvantaOnlineController::updateQueueRow() {
  if (!_clearQueueButton) return;
  // Each part is clamped at zero before adding, so a negative count cannot cancel real work. With
  // 3 queued, 5 needing attention and 2 notices, the row reports 3 + (5 - 2) = 6 uploads.
  const int uploads = std::max(_queuedCount, 0) + std::max(_needsAttentionCount - _noticeCount, 0);
  const int renames = std::max(_relocPendingCount, 0);
  const int favorites = std::max(_favPendingCount, 0);
  const bool waiting = uploads > 0 || renames > 0 || favorites > 0;
  if (_queueCountLabel) {
    if (waiting) {
      const QString joiner = QStringLiteral(" · ");
      _queueCountLabel->setText(orvanta_activity_list(uploads, renames, favorites, &joiner) +
                                QStringLiteral(" waiting"));
      _queueCountLabel->setTextColor(orvanta_theme_ink());
    } else {
      _queueCountLabel->setText(QStringLiteral("Nothing waiting"));
      _queueCountLabel->setTextColor(orvanta_theme_help());
    }
  }
  // Photos left out are not part of the waiting count, so they are told in the tooltip. An empty
  // text also clears a tooltip left by an earlier refresh.
  const QString leftOut = _excludedCount >= 1
                              ? QStringLiteral("%1 photo%2 left out. Orvanta Media ▸ Upload Photos Left Out… sends them.")
                                    .arg(_excludedCount)
                                    .arg(_excludedCount == 1 ? "" : "s")
                              : QString();
  if (_queueCountLabel) _queueCountLabel->setToolTip(leftOut);
  // Clearing needs an open database, something waiting and sync on. When it is not possible, the
  // button's tooltip falls back to the text about photos left out.
  const bool enabled = _dbOk && waiting && _syncEnabled;
  _clearQueueButton->setEnabled(enabled);
  _clearQueueButton->setToolTip(
      enabled ? orvantaLinuxWords(QStringLiteral(
                    "Clear every upload, rename and favorite waiting for Orvanta Media. Files on this Mac "
                    "don't change."))
              : leftOut);
  orvanta_theme_style_pill(_clearQueueButton, QStringLiteral("Clear Orvanta Media Queue…"), orvanta_theme_secondary(),
                           true);
  // Three levels: 0.4 matches the rest of the pane with sync off, 0.55 marks a button with sync on
  // but nothing it can clear, and 1.0 is usable.
  orvanta_set_view_alpha(_clearQueueButton, !_syncEnabled ? 0.4 : enabled ? 1.0 : 0.55);
}

// The pane's part of every redraw, then the card.
void OrvantaOnlineController::refresh() {
  if (_accountNameLabel) {
    // A signed-in account can still lack a name, so a missing or empty one falls back to "Signed
    // in" in the quieter colour.
    if (_signedIn && _accountName && !_accountName->isEmpty()) {
      _accountNameLabel->setText(*_accountName);
      _accountNameLabel->setTextColor(orvanta_theme_ink());
    } else {
      _accountNameLabel->setText(_signedIn ? QStringLiteral("Signed in") : QStringLiteral("Not signed in"));
      _accountNameLabel->setTextColor(orvanta_theme_help());
    }
    _accountNameLabel->setToolTip(_accountLine);
  }
  updateAlbumButton();
  if (_signInButton) {
    if (_signedIn)
      orvanta_theme_style_pill(_signInButton, QStringLiteral("Sign out"), orvanta_theme_secondary(), true);
    else
      orvanta_theme_style_pill(_signInButton, QStringLiteral("Sign in to Orvanta Media"), orvanta_theme_brand(), true);
  }
  // Styled again for the look the application has now.
  if (_openWebButton)
    orvanta_theme_style_pill(_openWebButton, QStringLiteral("Open Web Interface"), orvanta_theme_secondary(), true);
  if (_verifyButton) {
    // Also off while an audit is running, so a second one can't be started from here; the title
    // changes to "Verifying…" for that time.
    const bool enabled = _syncEnabled && _signedIn && !_auditRunning;
    _verifyButton->setEnabled(enabled);
    orvanta_theme_style_pill(_verifyButton,
                             _auditRunning ? QStringLiteral("Verifying…") : QStringLiteral("Verify sync with Orvanta Media"),
                             enabled ? orvanta_theme_brand() : orvanta_theme_secondary(), true);
  }
  // The three buttons are created together, so testing one stands for all of them.
  if (_retryStuckButton) {
    // Takes the full attention count, notices included, whereas updateQueueRow subtracts the
    // notices. The two numbers on screen may therefore differ.
    const int n = _needsAttentionCount;
    for (OrvantaPaneButton* b : {_reviewStuckButton, _retryStuckButton, _dismissStuckButton}) {
      b->setEnabled(n > 0);
      b->setVisible(n >= 1);
    }
    if (n > 0) {
      orvanta_theme_style_pill(_reviewStuckButton, QStringLiteral("Review %1").arg(n), orvanta_theme_brand(), true);
      orvanta_theme_style_pill(_retryStuckButton, QStringLiteral("Retry all"), orvanta_theme_secondary(), true);
      orvanta_theme_style_pill(_dismissStuckButton, QStringLiteral("Dismiss all"), orvanta_theme_secondary(), true);
      const QString tip = attentionTooltip(n, _attentionLines);
      for (OrvantaPaneButton* b : {_reviewStuckButton, _retryStuckButton, _dismissStuckButton}) b->setToolTip(tip);
    }
  }
  // The list window has nothing to show once the count or the lines run out, so it is closed here
  // and not left open and empty.
  if (_stuckWindow && (_needsAttentionCount < 1 || _attentionLines.isEmpty())) closeStuckList();
  // Comes after updateAlbumButton and the blocks above, so with sync off the album and verify
  // buttons end up disabled whatever those steps decided.
  applySyncEnabledStyling();
  stageCallReconsider();
  updateKeepAwake();
  publishEngineSnapshot();
  // A new album's waiting count, for the event information.
  if (_dbOk && _engineQueue && _albumWaitingFor != _selectedAlbumId) {
    // The album is recorded before the count is known, so further refreshes don't queue the same
    // query again. The count reads 0 until publishAlbumWaitingCount delivers the real one on the
    // main thread.
    const QString album = _selectedAlbumId;
    _albumWaitingFor = album;
    _albumWaiting = 0;
    _engineQueue->async([this, album] { publishAlbumWaitingCount(album); });
  }
  postCardStatus();
}
