// The accessory of the event sheets with the list export, the New Shoot
// dialog with its album list, and the launch question.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/shoot_list.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/core/shoot_texts.h"
#include "sessions/shoot/shoot_sessions.h"
#include "sessions/shoot/shoot_values.h"

using namespace orvanta::shootvalues;

namespace {

// Stands in the target row while no folder is set. It is display text only: whether the shoot may
// start is decided from targetDir(), not from this label.
const QString kNoTarget = QStringLiteral("Required — none chosen");
const QString kNoBackup = QStringLiteral("Optional — none chosen");

}  // namespace

// ---------------------------------------------------------------- accessory

QWidget* OrvantaShootSessions::eventSheetAccessory(bool folderLine, QWidget* extra) {
  const bool exportRow = rowCount() > 0;
  // Each part adds its own height, so the sum must match the steps y takes below. A folder line,
  // an export row and an extra 50 high give 30 + 30 + 56 = 116.
  const int height = (folderLine ? 30 : 0) + (exportRow ? 30 : 0) + (extra ? extra->height() + 6 : 0);
  // With no folder line, no rows and no extra there is nothing to show, and the result is null
  // rather than an empty view.
  if (height <= 0) return nullptr;
  // 412 is the least width; a wider extra stretches the view, and a narrower one leaves it at 412.
  const int width = extra && extra->width() >= 412 ? extra->width() : 412;
  // Created without a parent, so whoever receives the view has to own it. Everything placed in it
  // below is its child and is destroyed with it, including the extra.
  auto* view = new QWidget();
  view->resize(width, height);
  int y = 0;  // rows from the top down
  if (extra) {
    extra->setParent(view);
    extra->move(0, 0);
    y += extra->height() + 6;
  }
  if (folderLine) {
    QLabel* label = _kit.makeLabel(QStringLiteral("New photos go to:"), view);
    label->setFont(_kit.font(11, QFont::DemiBold));
    _kit.setTextColor(label, QStringLiteral("help"));
    // At least the 110 points it was laid out for, more where this font is wider.
    const int labelWidth = std::max(110, QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2);
    label->setGeometry(0, y + 7, labelWidth, 16);
    QLabel* value = _kit.makeLabel(QString(), view);
    value->setFont(_kit.font(11, QFont::Normal));
    _kit.setElideMode(value, Qt::ElideMiddle);
    // The two labelWidth terms keep the right edge fixed. At width 412 a label of 110 gives a
    // value 208 wide from x 112, and a label of 130 gives 188 from x 132; both end at 320, 8 short
    // of the Change button.
    value->setGeometry(labelWidth + 2, y + 7, width - 204 - (labelWidth - 110), 16);
    // Stored before refreshAlbumSwitchFolderLine() runs, which writes through this pointer. Being
    // a QPointer it turns null when the view is destroyed, so a later refresh does nothing.
    _switchTargetValue = value;
    QAbstractButton* change = _kit.makeButton(QStringLiteral("Change…"), view, [this] { albumSwitchChooseFolder(); });
    _kit.styleButton(change, QStringLiteral("Change…"), QStringLiteral("gray"), true, 12);
    change->setAccessibleName(QStringLiteral("Choose a different target folder for the new album"));
    change->setGeometry(width - 84, y + 2, 84, 26);
    refreshAlbumSwitchFolderLine();
    y += 30;
  }
  if (exportRow) {
    QAbstractButton* exportButton =
        _kit.makeButton(QStringLiteral("Export Current List…"), view, [this] { exportCurrentListFromSheet(); });
    _kit.styleButton(exportButton, QStringLiteral("Export Current List…"), QStringLiteral("gray"), true, 12);
    exportButton->setGeometry(0, y + 2, 168, 26);
    QLabel* note = _kit.makeLabel(QString(), view);
    note->setFont(_kit.font(11, QFont::Normal));
    _kit.setTextColor(note, QStringLiteral("green"));
    _kit.setElideMode(note, Qt::ElideMiddle);
    note->setGeometry(176, y + 7, width - 176, 16);
    // Stays empty until exportCurrentListFromSheet() reports a result here. It belongs to the
    // view, so it turns null when the view goes.
    _sheetExportNote = note;
  }
  return view;
}

void OrvantaShootSessions::refreshAlbumSwitchFolderLine() {
  if (!_switchTargetValue) return;
  _switchTargetValue->setText(_switchTargetChoice.isEmpty() ? QStringLiteral("Choose after switching")
                                                            : _hooks.placeForFolder(_switchTargetChoice));
  // The line shows a place name that may be cut in the middle, so the tooltip carries the whole
  // path. With no choice it is empty and no tooltip appears.
  _switchTargetValue->setToolTip(_switchTargetChoice);
}

void OrvantaShootSessions::albumSwitchChooseFolder() {
  // The panel opens in the parent of the earlier choice, so that folder is seen among its
  // neighbours: /Shoots/Gala opens /Shoots. Without a choice it starts at the current target.
  const QString start =
      !_switchTargetChoice.isEmpty() ? QFileInfo(QDir::cleanPath(_switchTargetChoice)).absolutePath() : targetDir();
  const QString chosen = _hooks.chooseFolder(QStringLiteral("Choose the target folder for the new album."), start);
  if (chosen.isEmpty()) return;
  // Both paths are cleaned first, so /Shoots/Gala/ and /Shoots/Gala count as the same folder. With
  // no current target there is nothing to collide with and the check is skipped.
  if (!targetDir().isEmpty() && QDir::cleanPath(chosen) == QDir::cleanPath(targetDir())) {
    _hooks.runSheet(QStringLiteral("That is the current album's folder"),
                    QStringLiteral("The new album needs a folder of its own, so its photos are not mixed with the "
                                   "ones already taken. Choose or create another folder."),
                    {QStringLiteral("OK")}, -1, nullptr);
    // The earlier choice stays as it was; a refused folder never reaches _switchTargetChoice.
    return;
  }
  _switchTargetChoice = chosen;
  refreshAlbumSwitchFolderLine();
}

void OrvantaShootSessions::exportCurrentListFromSheet() {
  const QString path = chooseExportPath();
  if (path.isEmpty()) return;
  const bool ok = _hooks.writeExportCSV(path);
  // The file is written whether or not the note still exists; only the report needs the label, so
  // the check comes after the export.
  if (!_sheetExportNote) return;
  _kit.setTextColor(_sheetExportNote, ok ? QStringLiteral("green") : QStringLiteral("red"));
  _sheetExportNote->setText(ok ? QStringLiteral("Saved to %1").arg(QFileInfo(path).fileName())
                               : QStringLiteral("Could not save — check the folder and try again"));
  _sheetExportNote->setToolTip(path);
}

QString OrvantaShootSessions::suggestedExportName() const {
  bool signedIn = false;
  // onlineEventInfo() is not const while this method is, hence the cast. A missing or non-boolean
  // "signedIn" reads as false.
  QVariantMap info = const_cast<OrvantaShootSessions*>(this)->onlineEventInfo();
  signedIn = boolean(info.value(QStringLiteral("signedIn")));
  // The clock hook gives seconds with a fraction and Qt wants whole milliseconds, so 1.5 becomes
  // 1500. The name is stamped in local time.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(qint64(_hooks.now() * 1000.0)).toLocalTime();
  return std_to_ns(orvanta::sessions::exportFileName(ns_to_std(_hooks.cloudAlbumName()), signedIn,
                                                     ns_to_std(now.toString(QStringLiteral("yyyyMMdd_HHmmss")))));
}

QString OrvantaShootSessions::chooseExportPath() { return _hooks.chooseSavePath(suggestedExportName()); }

// ---------------------------------------------------------------- New Shoot dialog

void OrvantaShootSessions::runModal(QDialog* dialog) {
  // Unattended runs answer every question with its default; these windows
  // have none, so they close at once as cancelled.
  if (const char* v = std::getenv("ORVANTA_AUTO_ANSWER_SHEETS"); v && *v && std::strcmp(v, "0") != 0) {
    // Returning without exec() leaves the caller's flags as they were set before the call, which
    // it reads as a cancel. The variable counts as off when it is unset, empty or "0".
    log(QStringLiteral("[Orvanta][SHEET] closed without asking: ") + dialog->windowTitle());
    return;
  }
  if (_modalObserver) {
    // exec() blocks, so the observer is queued first and runs from the dialog's own event loop.
    // The dialog is the timer's context and the QPointer guards it again, so nothing runs on a
    // destroyed window.
    QPointer<QDialog> d = dialog;
    QTimer::singleShot(0, dialog, [this, d] {
      if (d && _modalObserver) _modalObserver(d);
    });
  }
  dialog->exec();
}

namespace {

// Converts the bottom-left layout of the dialog to Qt's top-left one.
QRect fromBottom(int contentHeight, int x, int y, int w, int h) { return QRect(x, contentHeight - y - h, w, h); }

}  // namespace

// Blocks until the dialog closes. The buttons only set flags and call done(); their consequences,
// such as selecting the album or starting the sign-in, are carried out here after runModal()
// returns.
void OrvantaShootSessions::runNewShootSetup() {
  constexpr int W = 560, H = 330;
  // CustomizeWindowHint with only the title hint leaves out the close button. Escape still ends
  // the dialog, and counts as a cancel because _newShootConfirmed is still false.
  auto* window = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                          Qt::WindowStaysOnTopHint);
  window->setWindowTitle(QStringLiteral("New Shoot"));
  window->setFixedSize(W, H);
  window->setModal(true);
  _kit.fillWithAppBackground(window);
  _newShootWindow = window;
  _newShootConfirmed = false;

  QLabel* title = _kit.makeLabel(QStringLiteral("Set up this shoot"), window);
  title->setFont(_kit.font(17, QFont::Bold));
  _kit.setTextColor(title, QStringLiteral("ink"));
  // Positions are given from the bottom edge: y 284 and height 24 in a window 330 high put the top
  // at 330 − 284 − 24 = 22.
  title->setGeometry(fromBottom(H, 24, 284, 512, 24));
  QLabel* subtitle = _kit.makeLabel(QStringLiteral("Only the target folder is required. The rest can wait."), window);
  subtitle->setFont(_kit.font(12, QFont::Normal));
  _kit.setTextColor(subtitle, QStringLiteral("help"));
  subtitle->setGeometry(fromBottom(H, 24, 264, 512, 18));

  // The album state, answered inside the post; nobody answering is signed out.
  bool ready = false, signedIn = false, syncOn = false;
  QVariantList albums;
  // The handler writes into locals by reference, so it must be registered before the request is
  // posted and removed before these locals go out of scope.
  const auto token = _center.addObserver(QStringLiteral("OrvantaOnlineAlbums"), this, [&](const OrvantaNotification& n) {
    albums = n.userInfo.value(QStringLiteral("albums")).toList();
    ready = boolean(n.userInfo.value(QStringLiteral("ready")));
    signedIn = boolean(n.userInfo.value(QStringLiteral("signedIn")));
    syncOn = boolean(n.userInfo.value(QStringLiteral("syncOn")));
  });
  _center.post(QStringLiteral("OrvantaOnlineAlbumsRequest"));
  _center.removeObserver(token);

  // Builds one heading, path and Choose button, and stores the path label in the member passed by
  // reference so the pick methods can update it. For y 216 the heading's top is at 76, the path's
  // at 96 and the button's at 92.
  auto folderRow = [&](const QString& heading, QPointer<QLabel>& value, const QString& text,
                       std::function<void()> action, int y) {
    QLabel* h = _kit.makeLabel(heading, window);
    h->setFont(_kit.font(12, QFont::DemiBold));
    _kit.setTextColor(h, QStringLiteral("ink"));
    h->setGeometry(fromBottom(H, 24, y + 22, 300, 16));
    QLabel* v = _kit.makeLabel(text, window);
    v->setFont(_kit.font(12, QFont::Normal));
    _kit.setTextColor(v, QStringLiteral("ink"));
    _kit.setElideMode(v, Qt::ElideMiddle);
    v->setGeometry(fromBottom(H, 24, y, 380, 18));
    value = v;
    QAbstractButton* b = _kit.makeButton(QStringLiteral("Choose…"), window, std::move(action));
    _kit.styleButton(b, QStringLiteral("Choose…"), QStringLiteral("gray"), true, 12);
    b->setGeometry(fromBottom(H, 430, y - 4, 106, 26));
  };
  const QString target = targetDir();
  folderRow(QStringLiteral("Target folder — where photos are saved"), _newShootTargetLabel,
            target.isEmpty() ? kNoTarget : target, [this] { newShootPickTarget(); }, 216);
  OrvantaBackupLeg& leg1 = _backup.legForIndex(1);
  folderRow(QStringLiteral("Backup folder — a second copy as you shoot"), _newShootBackupLabel,
            leg1.dir.isEmpty() ? kNoBackup : leg1.dir, [this] { newShootPickBackup(); }, 154);

  // Set before addNewShootAlbumButton(), which enables its button by whether this list has
  // entries. The id and name are cleared so that a choice from an earlier dialog is not posted for
  // this one.
  _newShootAlbums = albums;
  _newShootAlbumId.clear();
  _newShootAlbumName.clear();
  addNewShootAlbumButton(window, ready, signedIn, syncOn);

  QAbstractButton* cancel = _kit.makeButton(QStringLiteral("Cancel"), window, [this] { newShootCancel(); });
  _kit.styleButton(cancel, QStringLiteral("Cancel"), QStringLiteral("gray"), true, 12);
  cancel->setGeometry(fromBottom(H, 328, 20, 96, 30));
  QAbstractButton* go = _kit.makeButton(QStringLiteral("Start Shoot"), window, [this] { newShootConfirm(); });
  // Enabled only when a target is already set; otherwise newShootPickTarget() enables it once a
  // folder is chosen. newShootConfirm() checks the target again.
  _kit.styleButton(go, QStringLiteral("Start Shoot"), QStringLiteral("brand"), !target.isEmpty(), 12);
  go->setGeometry(fromBottom(H, 432, 20, 104, 30));
  // The kit returns a QAbstractButton, which has no default state; only a QPushButton can be the
  // one Return presses.
  if (auto* push = qobject_cast<QPushButton*>(go)) push->setDefault(true);
  _newShootGoButton = go;

  window->activateWindow();
  runModal(window);

  // Closing.
  window->hide();
  // The album is selected only now, so picking one and then cancelling changes nothing. An empty
  // id means "Choose later" and posts nothing.
  if (_newShootConfirmed && !_newShootAlbumId.isEmpty())
    _center.post(QStringLiteral("OrvantaOnlineSelectAlbumById"),
                 {{QStringLiteral("id"), _newShootAlbumId}, {QStringLiteral("offerEventData"), true}});
  // The album button and hint pointers are not reset here; as QPointers they clear themselves when
  // the window is deleted.
  window->deleteLater();
  _newShootWindow = nullptr;
  _newShootTargetLabel = nullptr;
  _newShootBackupLabel = nullptr;
  _newShootGoButton = nullptr;
  if (_newShootReopenAfterSignIn) {
    // Cleared before the wait begins, so one press of the sign-in button reopens the dialog once
    // at most.
    _newShootReopenAfterSignIn = false;
    // The handler needs its own token to unregister, but the token exists only after addObserver()
    // returns. The shared holder is captured now and filled by the assignment.
    auto token = std::make_shared<OrvantaNotificationCenter::Token>(0);
    std::weak_ptr<int> alive = _alive;
    *token = _center.addObserver(QStringLiteral("OrvantaOnlineSignedIn"), this,
                                 [this, token, alive](const OrvantaNotification&) {
                                   if (!*token) return;
                                   _center.removeObserver(*token);
                                   *token = 0;
                                   // The dialog is opened from a later turn of the main queue
                                   // instead of inside the notification. This object may be gone
                                   // by then, in which case the weak pointer no longer locks and
                                   // nothing opens.
                                   _hooks.after(0.6, [this, alive] {
                                     if (alive.lock()) runNewShootSetup();
                                   });
                                 });
    // Posted after the observer is in place, so a sign-in completed inside the post is caught too.
    _center.post(QStringLiteral("OrvantaOnlineSignInRequest"));
    return;
  }
  if (_newShootConfirmed) _hooks.setStatus(QStringLiteral("New shoot ready."), QStringLiteral("good"));
}

void OrvantaShootSessions::addNewShootAlbumButton(QWidget* window, bool ready, bool signedIn, bool syncOn) {
  // Must equal the window height in runNewShootSetup(), since fromBottom() measures from it; a
  // difference would shift these rows against the others.
  constexpr int H = 330;
  QLabel* heading = _kit.makeLabel(QStringLiteral("Orvanta Media album — where photos upload"), window);
  heading->setFont(_kit.font(12, QFont::DemiBold));
  _kit.setTextColor(heading, QStringLiteral("ink"));
  heading->setGeometry(fromBottom(H, 24, 114, 380, 16));
  QString title, color = QStringLiteral("gray"), hint;
  bool enabled = true;
  std::function<void()> action = [this] { newShootPickAlbum(); };
  // "ready" outranks the other two flags. If nobody answered the request all three are false and
  // the row offers the sign-in.
  if (ready) {
    title = QStringLiteral("Choose later");
    // An account without albums still shows "Choose later", but disabled, as the list would have
    // nothing to offer.
    enabled = !_newShootAlbums.isEmpty();
    hint = QStringLiteral("Photos upload to this album as you shoot.");
  } else if (signedIn && !syncOn) {
    title = QStringLiteral("Orvanta Media sync is off");
    enabled = false;
    hint = QStringLiteral("Signed in, but sync is off — turn it on from the Orvanta Media card.");
  } else {
    title = QStringLiteral("Sign in to Orvanta Media…");
    color = QStringLiteral("brand");
    action = [this] { newShootSignIn(); };
    hint = QStringLiteral("Sign in above to choose an album — your folders here are kept.");
  }
  QAbstractButton* album = _kit.makeButton(title, window, action);
  _kit.styleButton(album, title, color, enabled, 12);
  album->setGeometry(fromBottom(H, 24, 88, 512, 26));
  _newShootAlbumButton = album;
  QLabel* hintLabel = _kit.makeLabel(hint + QStringLiteral(" You can start the shoot without one."), window);
  hintLabel->setFont(_kit.font(11, QFont::Normal));
  _kit.setTextColor(hintLabel, QStringLiteral("help"));
  // Two lines where one would cut the sentence: this font runs wider than
  // the one the row was measured for.
  hintLabel->setWordWrap(true);
  hintLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The hint's top is at 330 − 52 − 30 = 248, 6 below the album button, which ends at 242.
  hintLabel->setGeometry(fromBottom(H, 24, 52, 512, 30));
  _newShootAlbumHint = hintLabel;
}

void OrvantaShootSessions::newShootPickTarget() {
  // The hook returns nothing, so the outcome is read back from targetDir(). After a cancel an
  // existing target is simply shown again, and with none the label and button stay as they are.
  _hooks.selectFolder();
  const QString target = targetDir();
  if (target.isEmpty()) return;
  if (_newShootTargetLabel) _newShootTargetLabel->setText(target);
  if (_newShootGoButton) _kit.styleButton(_newShootGoButton, QStringLiteral("Start Shoot"), QStringLiteral("brand"), true, 12);
}

void OrvantaShootSessions::newShootPickBackup() {
  OrvantaBackupLeg& leg1 = _backup.legForIndex(1);
  _hooks.chooseBackupFolderForLeg(leg1);
  // leg1 is a reference, so its dir is read again after the chooser has run. A leg left without a
  // folder keeps the old text.
  if (!leg1.dir.isEmpty() && _newShootBackupLabel) _newShootBackupLabel->setText(leg1.dir);
}

void OrvantaShootSessions::newShootSignIn() {
  // The flag is set before the window is closed because runNewShootSetup() continues after done()
  // and reads it to start the sign-in and reopen the dialog.
  _newShootReopenAfterSignIn = true;
  _newShootConfirmed = false;
  if (_newShootWindow) _newShootWindow->done(0);
}

void OrvantaShootSessions::newShootCancel() {
  _newShootConfirmed = false;
  // done() ends the exec() in runModal(). Its result code is not read; _newShootConfirmed carries
  // the answer.
  if (_newShootWindow) _newShootWindow->done(0);
}

void OrvantaShootSessions::newShootConfirm() {
  // Repeats the condition the Start button was styled by, so the dialog cannot be confirmed
  // without a target even if this is reached another way.
  if (targetDir().isEmpty()) return;
  _newShootConfirmed = true;
  if (_newShootWindow) _newShootWindow->done(1);
}

namespace {

QString albumRowTitle(const QVariantMap& album) {
  const QString name = asText(album.value(QStringLiteral("name")));
  // An album without a name is listed by its id, and a numeric id is written in decimal, so 42
  // gives "42".
  return name.isEmpty() ? asText(album.value(QStringLiteral("id"))) : name;
}

}  // namespace

void OrvantaShootSessions::newShootPickAlbum() {
  const int n = static_cast<int>(_newShootAlbums.size());
  if (n == 0) return;
  // One row of 32 for each album plus "Choose later", and 20 for the margins, up to 360. Three
  // albums give 148 and a document of 128, which fits; twenty give 360 and a document of 672,
  // which scrolls.
  const int h = std::min(360, 20 + (n + 1) * 32);
  const int docHeight = std::max((n + 1) * 32, h - 20);
  auto* list = new QDialog(_newShootWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  list->setWindowTitle(QStringLiteral("Choose Album"));
  list->setFixedSize(420, h);
  _kit.fillWithAppBackground(list);
  auto* scroll = new QScrollArea(list);
  scroll->setGeometry(10, 10, 400, h - 20);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  auto* doc = new QWidget();
  // 384 of the 400 available, leaving 16 beside the rows for the vertical scroll bar.
  doc->resize(384, docHeight);
  auto row = [&](const QString& title, long tag, const QString& color, int index) {
    QAbstractButton* b = _kit.makeButton(title, doc, [this, tag] { newShootAlbumRow(tag); });
    _kit.styleButton(b, title, color, true, 12);
    b->setProperty("orvantaTag", qlonglong(tag));
    b->setGeometry(0, 32 * index + 4, 384, 28);  // from the top: row i's bottom-left y is D − 32(i+1)
  };
  // Tag −1 means no album. An album's tag is its index in _newShootAlbums, one less than its row
  // because this entry takes row 0.
  row(QStringLiteral("Choose later"), -1, QStringLiteral("gray"), 0);
  for (int i = 0; i < n; ++i) {
    const QVariantMap album = _newShootAlbums[i].toMap();
    // The empty check matters for a record without an id: its empty text would otherwise equal an
    // empty choice and be marked as chosen.
    const bool chosen = !_newShootAlbumId.isEmpty() && asText(album.value(QStringLiteral("id"))) == _newShootAlbumId;
    row(albumRowTitle(album), i, chosen ? QStringLiteral("brand") : QStringLiteral("gray"), i + 1);
  }
  scroll->setWidget(doc);
  _newShootAlbumList = list;
  // Runs nested inside the New Shoot dialog's own loop. Closing the list with Escape keeps the
  // earlier choice, as only newShootAlbumRow() changes it.
  runModal(list);
  list->hide();
  list->deleteLater();
  _newShootAlbumList = nullptr;
}

void OrvantaShootSessions::newShootAlbumRow(long tag) {
  const long n = static_cast<long>(_newShootAlbums.size());
  if (tag < 0) {
    _newShootAlbumId.clear();
    _newShootAlbumName.clear();
  } else if (tag < n) {
    // Id and title are copied out of the record, so the choice outlives the list. A tag past the
    // end changes nothing but still closes the list.
    const QVariantMap album = _newShootAlbums[tag].toMap();
    _newShootAlbumId = asText(album.value(QStringLiteral("id")));
    _newShootAlbumName = albumRowTitle(album);
  }
  restyleNewShootAlbumButton();
  if (_newShootAlbumList) _newShootAlbumList->done(0);
}

void OrvantaShootSessions::restyleNewShootAlbumButton() {
  if (!_newShootAlbumButton) return;
  const bool chosen = !_newShootAlbumId.isEmpty();
  _kit.styleButton(_newShootAlbumButton, _newShootAlbumName.isEmpty() ? QStringLiteral("Choose later") : _newShootAlbumName,
                   chosen ? QStringLiteral("brand") : QStringLiteral("gray"), true, 12);
}

// ---------------------------------------------------------------- launch question

void OrvantaShootSessions::askResumeOrNewShootIfNeeded() {
  if (_hooks.firstRunThisLaunch()) return;
  // With neither a target nor a row there is no shoot to resume. One of the two is enough to ask,
  // so a list without a folder still gets the question.
  if (targetDir().isNull() && rowCount() == 0) return;
  std::weak_ptr<int> alive = _alive;
  _hooks.after(0.5, [this, alive] {
    if (!alive.lock()) return;
    const QString counter = _hooks.counterText();
    // Target, row count and counter are read when the question appears, not when it was scheduled.
    // A null counter is shown as "1".
    const QString message = std_to_ns(orvanta::sessions::launchQuestionMessage(
        ns_to_std(targetDir()), rowCount(), ns_to_std(counter.isNull() ? QStringLiteral("1") : counter)));
    log(QStringLiteral("[Orvanta][SWAP] resume dialog shown"));
    // The 1 marks "Start New Shoot" as the destructive button. Answers are 1000 plus the button's
    // index, so Resume is 1000 and starting over is 1001.
    const long answer = _hooks.runSheet(QStringLiteral("Resume your last shoot?"), message,
                                        {QStringLiteral("Resume"), QStringLiteral("Start New Shoot")}, 1, nullptr);
    if (answer == 1000) {
      // The shoot is still in place at this point, so resuming only needs a status line.
      _hooks.setStatus(QStringLiteral("Resumed — ready."), QStringLiteral("neutral"));
      return;
    }
    // Only the button starts over: a quit, a logout or a closed window ends
    // the sheet too, and must leave the shoot as it is.
    if (answer != 1001) {
      log(QStringLiteral("[Orvanta][SWAP] resume dialog ended without an answer (%1): the shoot stays").arg(answer));
      return;
    }
    // Starting over is a change of event too.
    if (refuseBlockedEventChange()) return;
    // Runs before the dialog opens, so cancelling the dialog afterwards does not undo it.
    performStartNewShoot();
    runNewShootSetup();
  });
}
