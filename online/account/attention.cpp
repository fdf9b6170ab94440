// Uploads needing attention: the lines the pane shows for uploads the engine
// stopped retrying, the review popover that lists them, and the operator's
// retry and dismiss, for all of them or one at a time.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "online/account/online_controller.h"
#include "online/account/pane_kit.h"
#include "online/db/db.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"

namespace {

// Shows uploads that need the operator and carries out retry or dismiss. Database work is queued
// on _engineQueue: each action changes the records, reads the remaining lines, then hands both
// results to a continuation of refreshQueueCountsThen. That continuation stores _attentionLines,
// sets the note and closes or redraws the popover. Rows are drawn from _attentionLines alone and
// send back only a uuid, so the popover itself never reads the database. Stuck uploads and notices
// share one list, told apart by the "notice" key.
constexpr int kRowHeight = 34;
constexpr int kPopoverWidth = 380;

// The popover: a borderless window that floats above the pane's window and
// never takes the keyboard from it.
class OrvantaStuckListWindow : public QWidget {
 public:
  explicit OrvantaStuckListWindow(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
};

// Every true must be followed by a false; reviewStuck posts the first and closeStuckList the
// second.
void postHoldOpen(bool hold) {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineSettingsHoldOpen"),
                                                  {{QStringLiteral("hold"), hold}});
}

// Reads back the uuid that rebuildStuckRows stored on the button. No sender, or a property that is
// not a string, gives an empty text, which actOnStuckItem takes as nothing to do.
QString identifierOf(QObject* sender) {
  if (!sender) return {};
  const QVariant id = sender->property("identifier");
  return id.typeId() == QMetaType::QString ? id.toString() : QString();
}

}  // namespace

// "IMG_1.jpg" with the reason "timeout" becomes "IMG_1.jpg — timeout"; without a reason the name
// stands alone. Both values go in through one arg call, so a "%2" inside a file name is not
// replaced.
QString orvanta_attention_line(const QVariantMap& line) {
  const QString name = line.value(QStringLiteral("name")).toString();
  const QString why = line.value(QStringLiteral("why")).toString();
  return why.isEmpty() ? name : QStringLiteral("%1 — %2").arg(name, why);
}

// Must run on the engine queue, as its callers here do. Stuck uploads come first, then notices,
// and a database that is not open gives an empty list.
QVariantList OrvantaOnlineController::attentionLinesOnEngineQueue() {
  QVariantList lines;
  if (!_dbOk || !_db) return lines;
  constexpr int32_t kLines = 200;
  std::vector<orvanta::online::Db::AttentionItem> items;
  _db->list_needs_attention(_env.env_id, kLines, &items);
  for (const auto& it : items) {
    // The readable message is preferred; the error code stands in only when there is no message.
    const std::string& why = it.last_error_msg.empty() ? it.last_error_code : it.last_error_msg;
    lines << QVariantMap{{QStringLiteral("uuid"), QString::fromStdString(it.capture_uuid)},
                         {QStringLiteral("name"), QString::fromStdString(orvanta::online::path_basename(it.final_path))},
                         {QStringLiteral("why"), QString::fromStdString(why)}};
  }
  std::vector<orvanta::online::Db::OnlineNotice> notices;
  // Both kinds share the 200 lines, and stuck uploads have first claim: 150 of them leave room for
  // at most 50 notices.
  _db->list_online_notices(_env.env_id, kLines - int32_t(items.size()), &notices);
  using Kind = orvanta::online::Db::OnlineNotice::Kind;
  for (const auto& n : notices) {
    QString why;
    if (n.kind == Kind::NeedsId) {
      why = QStringLiteral("needs an id");
    } else {
      // The photographer removes it on the website; nothing here sends it.
      const std::string folder = orvanta::online::path_basename(n.final_path.substr(0, n.final_path.rfind('/')));
      // The engine's name for the gallery is tried first, then the one stored with the notice. If
      // both are empty, the text falls back to "gallery" and the id.
      std::string gallery = _engine ? _engine->knownGalleryName(n.gallery_id) : std::string();
      if (gallery.empty()) gallery = n.gallery_name;
      why = QStringLiteral("online under %1; %2 is not uploaded")
                .arg(gallery.empty() ? QStringLiteral("gallery %1").arg(QString::fromStdString(n.gallery_id))
                                     : QString::fromStdString(gallery),
                     QString::fromStdString(folder));
    }
    // Only notices carry the "notice" key. rebuildStuckRows relies on its absence to recognise a
    // stuck upload that can be retried.
    lines << QVariantMap{{QStringLiteral("uuid"), QString::fromStdString(n.capture_uuid)},
                         {QStringLiteral("name"), QString::fromStdString(orvanta::online::path_basename(n.final_path))},
                         {QStringLiteral("why"), why},
                         {QStringLiteral("notice"), n.kind == Kind::NeedsId ? QStringLiteral("needs_id")
                                                                            : QStringLiteral("local_only")}};
  }
  return lines;
}

OrvantaAttentionCounts OrvantaOnlineController::attentionCountsOnEngineQueue() {
  OrvantaAttentionCounts k;
  if (!_dbOk || !_db) return k;
  k.stuck = _db->upload_needs_attention_count(_env.env_id);
  k.notices = _db->online_notice_count(_env.env_id);
  return k;
}

void OrvantaOnlineController::applyAttentionCounts(const OrvantaAttentionCounts& k) {
  // One negative count rejects the pair, so 3 stuck with -1 notices leaves the earlier totals
  // standing instead of mixing new and old numbers.
  if (k.stuck < 0 || k.notices < 0) return;
  // The total includes the notices: 2 stuck and 1 notice give 3, with the 1 also kept separately.
  _needsAttentionCount = k.stuck + k.notices;
  _noticeCount = k.notices;
  // A total of zero empties the lines too, so the popover cannot open on old ones. Any other total
  // leaves them as they are, because the lines are read separately.
  if (_needsAttentionCount == 0) _attentionLines.clear();
}

void OrvantaOnlineController::retryStuck() {
  if (!_dbOk) return;
  _engineQueue->async([this] {
    const int32_t done = _db->retry_needs_attention(_env.env_id);
    // Read after the retry and in the same queued task, so the lines reflect the change and no
    // other task of this object's retries or dismissals mixes into them.
    const QVariantList lines = attentionLinesOnEngineQueue();
    refreshQueueCountsThen([this, done, lines] {
      _attentionLines = lines;
      if (done > 0)
        _lastUploadNote = QStringLiteral("Retrying %1 stuck upload%2…").arg(done).arg(done == 1 ? "" : "s");
      // The pump is started even when no record changed; only the note depends on the count.
      kickUploadPump();
    });
  });
}

void OrvantaOnlineController::dismissStuck() {
  if (!_dbOk) return;
  _engineQueue->async([this] {
    // The count covers stuck uploads only. Notices cleared on the next line do not add to the
    // number in the note.
    const int32_t done = _db->dismiss_needs_attention(_env.env_id);
    _db->clear_local_only_notices(_env.env_id, "");
    // What stays: photos that still need an id.
    const QVariantList lines = attentionLinesOnEngineQueue();
    refreshQueueCountsThen([this, done, lines] {
      _attentionLines = lines;
      if (done > 0)
        _lastUploadNote =
            QStringLiteral("Dismissed %1 stuck upload%2 (local files kept).").arg(done).arg(done == 1 ? "" : "s");
      // Closes even if some lines remain, unlike the single dismiss, which redraws the rest.
      closeStuckList();
    });
  });
}

void OrvantaOnlineController::retryStuckOne(QObject* sender) { actOnStuckItem(sender, true); }
void OrvantaOnlineController::dismissStuckOne(QObject* sender) { actOnStuckItem(sender, false); }

void OrvantaOnlineController::actOnStuckItem(QObject* sender, bool retry) {
  if (!_dbOk) return;
  // The uuid is copied out before the work is queued, because the button may be deleted by a
  // rebuild or a close before the task runs.
  const std::string uuid = identifierOf(sender).toStdString();
  if (uuid.empty()) return;
  _engineQueue->async([this, uuid, retry] {
    const std::string env = _env.env_id;
    const int32_t done =
        retry ? _db->retry_needs_attention_one(env, uuid) : _db->dismiss_needs_attention_one(env, uuid);
    // A photo online under another name: the note goes, nothing online changes.
    if (!retry) _db->clear_local_only_notices(env, uuid);
    // Read after the change, so the item just acted on is never among them.
    const QVariantList lines = attentionLinesOnEngineQueue();
    refreshQueueCountsThen([this, done, lines, retry] {
      _attentionLines = lines;
      // A count of zero leaves the last note untouched, as happens when the record had already
      // changed, but the lines are still replaced with what was just read.
      if (done > 0) {
        _lastUploadNote = retry ? QStringLiteral("Retrying 1 stuck upload…")
                                : QStringLiteral("Dismissed 1 stuck upload (local file kept).");
        if (retry) kickUploadPump();
      }
      // Count and lines come from separate reads, so either one being empty is enough to close.
      // Otherwise the rows are redrawn inside the window at the height it had when opened.
      if (_needsAttentionCount < 1 || _attentionLines.isEmpty())
        closeStuckList();
      else
        rebuildStuckRows();
    });
  });
}

void OrvantaOnlineController::reviewStuck() {
  // A second press on the review button closes the popover.
  if (_stuckWindow) return closeStuckList();
  if (_needsAttentionCount <= 0 || _attentionLines.isEmpty() || !_reviewStuckButton) return;
  QWidget* paneWindow = _reviewStuckButton->window();
  // A widget without a parent is its own window(), so this turns away a button that is not placed
  // in a pane.
  if (!paneWindow || paneWindow == _reviewStuckButton) return;

  // At most six rows show at once: three lines make 34 * 3 + 12 = 114 points, while ten stop at
  // 216 and scroll.
  const int k = std::min<int>(int(_attentionLines.size()), 6);
  const int h = kRowHeight * k + 12;
  const QRect button(_reviewStuckButton->mapToGlobal(QPoint(0, 0)), _reviewStuckButton->size());
  QScreen* screen = paneWindow->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  const int visibleBottom = screen ? screen->availableGeometry().bottom() + 1 : 0;
  // Below the button, unless that runs within 8 points of the screen's foot.
  int top = button.y() + button.height() + 4;
  // A button at y 820, 24 high, would put a 114-point popover at 848, ending at 962. On a screen
  // whose foot is at 900 that passes 892, so it goes above, at 820 - 4 - 114 = 702.
  if (screen && top + h > visibleBottom - 8) top = button.y() - 4 - h;

  auto* window = new OrvantaStuckListWindow(paneWindow);
  window->setGeometry(button.x(), top, kPopoverWidth, h);
  QWidget* content = orvanta_pane_popover_surface(window, kPopoverWidth, h);
  _stuckRowsHost = new QWidget(content);
  _stuckRowsHost->setGeometry(0, 0, kPopoverWidth, h);
  _stuckWindow = window;

  // The rows are built before the window is shown, so it does not appear empty first.
  rebuildStuckRows();
  postHoldOpen(true);
  window->show();
  window->raise();

  // Guards the callbacks in the same way as the album list: once the token has expired, they no
  // longer read the controller's members.
  std::weak_ptr<int> alive = _alive;
  _stuckClickMonitor = OrvantaPaneClickMonitor::closingPopover(
      [this, alive]() -> QWidget* { return alive.expired() ? nullptr : _stuckWindow.data(); },
      [this]() -> QWidget* { return _reviewStuckButton; }, [this] { closeStuckList(); });
}

// May be called with no popover open, as dismissStuck does; the pointers are then already empty
// and only the hold is released again.
void OrvantaOnlineController::closeStuckList() {
  _stuckClickMonitor.reset();
  if (_stuckWindow) {
    _stuckWindow->hide();
    _stuckWindow->deleteLater();
    _stuckWindow = nullptr;
  }
  _stuckRowsHost = nullptr;
  postHoldOpen(false);
}

void OrvantaOnlineController::rebuildStuckRows() {
  if (!_stuckRowsHost) return;
  for (QWidget* child : _stuckRowsHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Deletion is deferred, so the old rows are hidden now; otherwise they would stay visible
    // beside the new ones until the event loop runs.
    child->hide();
    child->deleteLater();
  }
  int W = _stuckRowsHost->width();
  const int H = _stuckRowsHost->height();
  const int n = int(_attentionLines.size());
  QWidget* rowsParent = _stuckRowsHost;
  int rowsTop = H - 6;
  // Compares the full height of the rows with the space between the margins. Ten lines need 340
  // against 204, so they go into a document 340 high inside the scroller.
  if (kRowHeight * n > H - 12) {
    auto* scroll = new QScrollArea(_stuckRowsHost);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    orvanta_set_frame(scroll, QRectF(0, 6, W, H - 12));
    // The scroller takes its own width here, so the rows keep clear of it.
    W -= scroll->verticalScrollBar()->sizeHint().width();
    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    document->resize(W, kRowHeight * n);
    scroll->setWidget(document);
    scroll->show();
    rowsParent = document;
    rowsTop = kRowHeight * n;
  }
  std::weak_ptr<int> alive = _alive;
  for (int i = 0; i < n; ++i) {
    const QVariantMap line = _attentionLines[i].toMap();
    const QString uuid = line.value(QStringLiteral("uuid")).toString();
    const QString name = line.value(QStringLiteral("name")).toString();
    const QString tip = orvanta_attention_line(line);
    // The first line gets the highest b. Three lines in a host of 114 start from 108 and get 74,
    // 40 and 6, which leaves the same margin of 6 at both ends; in a scrolled document the last
    // one gets 0.
    const int b = rowsTop - kRowHeight * (i + 1);

    OrvantaLabel* nameLabel = orvanta_pane_label(rowsParent, name);
    nameLabel->setFont(orvanta_system_font(12));
    nameLabel->setTextColor(orvanta_theme_ink());
    nameLabel->setElideMode(Qt::ElideMiddle);
    nameLabel->setToolTip(tip);
    // The texts stop short of the buttons: at W = 380 they end at 296, while retry covers 304 to
    // 334 and dismiss 340 to 370. A scroll bar reduces W and moves all of them together.
    orvanta_set_frame(nameLabel, QRectF(10, b + 16, W - 94, 16));

    OrvantaLabel* whyLabel = orvanta_pane_label(rowsParent, line.value(QStringLiteral("why")).toString());
    whyLabel->setFont(orvanta_system_font(10));
    whyLabel->setTextColor(orvanta_theme_help());
    whyLabel->setElideMode(Qt::ElideRight);
    whyLabel->setToolTip(tip);
    orvanta_set_frame(whyLabel, QRectF(10, b + 4, W - 94, 13));

    auto rowButton = [&](int x, const QString& title, const OrvantaColor& tint, const QString& tooltip, bool retry) {
      auto* button = new OrvantaPaneButton(rowsParent);
      button->setProperty("identifier", uuid);
      button->setToolTip(tooltip);
      orvanta_set_frame(button, QRectF(x, b + 5, 30, 24));
      orvanta_theme_style_pill(button, title, tint, true);
      // The button is also the connection's context, so the connection ends with it and the
      // captured pointer is not used after its deletion.
      QObject::connect(button, &QAbstractButton::clicked, button, [this, alive, button, retry] {
        if (alive.expired()) return;
        if (retry)
          retryStuckOne(button);
        else
          dismissStuckOne(button);
      });
      button->show();
    };
    // A notice has nothing to retry: a photo online under another name can
    // be noted away; one that needs an id stays until the sync check finds it.
    const QString notice = line.value(QStringLiteral("notice")).toString();
    if (notice.isEmpty()) {
      rowButton(W - 76, QStringLiteral("↻"), orvanta_theme_brand(), QStringLiteral("Retry this upload (%1)").arg(name),
                true);
      rowButton(W - 40, QStringLiteral("✕"), orvanta_theme_secondary(),
                QStringLiteral("Remove from the queue — the local file is kept (%1)").arg(name), false);
    } else if (notice == QLatin1String("local_only")) {
      rowButton(W - 40, QStringLiteral("✕"), orvanta_theme_secondary(),
                QStringLiteral("Remove this note — nothing online changes (%1)").arg(name), false);
    }
    // Needed when the rows are redrawn in an open popover, where new children start out hidden.
    nameLabel->show();
    whyLabel->show();
  }
}
