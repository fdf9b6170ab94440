// Uploads needing attention (the lines, the review popover, retry and
// dismiss) and the folders' sync status, on a controller over a real upload
// database (offscreen).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QScreen>
#include <filesystem>
#include <QScrollArea>
#include <QTest>

#include "controller_fixture.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "online/account/pane_kit.h"

using orvanta::test::ControllerFixture;

namespace {

// Returns nothing because gtest's ASSERT macros need a void function. A failed statement ends this
// helper only; the calling test runs on with the failure recorded.
void sql(sqlite3* db, const std::string& text) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << text;
}

// Puts uploads into chosen states by writing to the database, lets the controller read them, and
// then works the popover or the sync request. `holds` and `syncAnswers` collect what the
// controller posts back.
class Attention : public ControllerFixture {
 protected:
  // The observers are in place before a test starts the controller, so they hear what it posts
  // from its very first step.
  void SetUp() override {
    ControllerFixture::SetUp();
    OrvantaNotificationCenter::defaultCenter().addObserver(
        "OrvantaOnlineSettingsHoldOpen", this,
        [this](const OrvantaNotification& n) { holds << n.userInfo.value("hold").toBool(); });
    OrvantaNotificationCenter::defaultCenter().addObserver(
        "OrvantaOnlineSyncStatus", this, [this](const OrvantaNotification& n) { syncAnswers << n.userInfo; });
  }
  void TearDown() override {
    // The popover is a child of the pane's window, so it is closed through the controller while
    // both still exist. Tests that never started a controller have nothing to close.
    if (controller) controller->closeStuckList();
    delete pane;
    ControllerFixture::TearDown();
  }

  // Captures u1…un at <folder>/IMG_i.jpg, each stopped with an error.
  void seedStuck(int n, const std::string& folder = "/shoot/Anna") {
    seed([&](orvanta::online::Db& db) {
      for (int i = 1; i <= n; ++i) {
        const std::string uuid = "u" + std::to_string(i);
        // Recording the capture also creates its queue row; the update then puts that row into the
        // stopped state without any upload having been tried.
        ASSERT_TRUE(db.record_capture(capture(uuid, folder + "/IMG_" + std::to_string(i) + ".jpg"), "me", "7", "7", ""));
        sql(db.connection(), "UPDATE upload_queue SET state='user_action_required', last_error_code='http_500',"
                             " last_error_msg='The service refused it' WHERE capture_uuid='" + uuid + "';");
      }
    });
  }
  // Started, the pane embedded in a shown window and the counts and lines read.
  OrvantaOnlineController& withPane() {
    auto& c = startController();
    pane = new QWidget;
    pane->resize(556, 442);
    pane->move(40, 40);
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineEmbedSettings",
                                                    {{"view", QVariant::fromValue<QWidget*>(pane)}});
    pane->show();
    // The pane is filled explicitly rather than by waiting for the controller's own reading, so
    // the counts are right as soon as this returns.
    readLines();
    return c;
  }
  void readLines() {
    auto& c = *controller;
    QVariantList lines;
    OrvantaAttentionCounts n;
    // The database is read on the engine queue, and `sync` blocks until that is done, which keeps
    // the captured locals valid. The results are handed to the controller afterwards, on the
    // test's own thread, where the widgets live.
    c._engineQueue->sync([&] {
      lines = c.attentionLinesOnEngineQueue();
      n = c.attentionCountsOnEngineQueue();
    });
    c._attentionLines = lines;
    c.applyAttentionCounts(n);
    // Refreshes last, so that labels and buttons are drawn from the new lines and counts together.
    c.refresh();
  }
  std::string stateOf(const std::string& uuid) {
    std::string state;
    // Reads the database rather than the controller's lines, so a test can see the state of an
    // upload that has already left the popover.
    controller->_engineQueue->sync([&] {
      orvanta::online::Db::ResendStatus s;
      controller->_db->resend_status_of_capture("prod", uuid, &s);
      state = s.state;
    });
    return state;
  }
  QList<OrvantaPaneButton*> rowButtons() {
    QList<OrvantaPaneButton*> out;
    if (!controller->_stuckWindow) return out;
    // The row buttons are the ones carrying an upload's uuid in "identifier"; other buttons in the
    // window are passed over. With the popover closed the list is empty.
    for (auto* b : controller->_stuckWindow->findChildren<OrvantaPaneButton*>())
      if (!b->property("identifier").toString().isEmpty() && b->isVisibleTo(controller->_stuckWindow)) out << b;
    return out;
  }
  // Null when there is no such button, which tests use to show that an action is not offered.
  OrvantaPaneButton* rowButton(const QString& uuid, const QString& title) {
    for (auto* b : rowButtons())
      if (b->property("identifier").toString() == uuid && b->text() == title) return b;
    return nullptr;
  }

  QWidget* pane = nullptr;
  QList<bool> holds;
  QList<QVariantMap> syncAnswers;
};

TEST_F(Attention, LinesTellTheNameAndWhyOfEachStoppedUpload) {
  seed([&](orvanta::online::Db& db) {
    struct Case {
      const char* uuid;
      const char* path;
      const char* code;
      const char* message;
    } cases[] = {{"a", "/shoot/Anna/a.jpg", "http_500", "The service refused it"},
                 {"b", "/shoot/Anna/b.jpg", "missing", ""},
                 {"c", "/shoot/Anna/c.jpg", "", ""}};
    for (const auto& k : cases) {
      ASSERT_TRUE(db.record_capture(capture(k.uuid, k.path), "me", "7", "7", ""));
      sql(db.connection(), std::string("UPDATE upload_queue SET state='user_action_required', last_error_code='") +
                               k.code + "', last_error_msg='" + k.message + "' WHERE capture_uuid='" + k.uuid + "';");
    }
  });
  auto& c = startController();
  QVariantList lines;
  c._engineQueue->sync([&] { lines = c.attentionLinesOnEngineQueue(); });
  ASSERT_EQ(lines.size(), 3);
  // The reason is the service's message, else the error code, else nothing, and in that last case
  // the dash goes too.
  const QStringList expected{"a.jpg — The service refused it", "b.jpg — missing", "c.jpg"};
  for (int i = 0; i < 3; ++i) {
    const QVariantMap l = lines[i].toMap();
    // A QVariantMap sorts its keys, so this order holds however the map was filled.
    EXPECT_EQ(QStringList(l.keys()), QStringList({"name", "uuid", "why"}));
    EXPECT_EQ(orvanta_attention_line(l), expected[i]);
  }
  EXPECT_EQ(lines[0].toMap().value("uuid").toString(), "a");
  EXPECT_EQ(lines[2].toMap().value("why").toString(), "");
}

TEST_F(Attention, ThePopoverShowsEveryLineAndScrollsPastSix) {
  struct Case {
    int items;
    int height;
    // A row is 34 high with 6 above and below: two rows give 80 and six give 216. Seven keep the
    // 216, with a list of 7 × 34 = 238 scrolling in the 204 that remain.
    int listHeight;  // 0: no scrolling list
  } cases[] = {{7, 216, 238}, {2, 80, 0}, {6, 216, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.items);
    seedStuck(k.items);
    auto& c = withPane();
    holds.clear();
    c.reviewStuck();
    ASSERT_TRUE(c._stuckWindow);
    EXPECT_EQ(c._stuckWindow->width(), 380);
    EXPECT_EQ(c._stuckWindow->height(), k.height);
    EXPECT_TRUE(c._stuckWindow->windowFlags() & Qt::Tool);
    EXPECT_TRUE(c._stuckWindow->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(c._stuckWindow->parentWidget(), pane->window());
    auto* scroll = c._stuckRowsHost->findChild<QScrollArea*>();
    if (k.listHeight) {
      ASSERT_TRUE(scroll);
      EXPECT_EQ(scroll->widget()->height(), k.listHeight);
      EXPECT_EQ(orvanta_frame(scroll), QRectF(0, 6, 380, k.height - 12));
    } else {
      EXPECT_FALSE(scroll);
    }
    // One retry and one remove button for each stopped upload.
    EXPECT_EQ(rowButtons().size(), 2 * k.items);
    // The first row's retry button sits at the top, its bottom 5 points above the row's.
    OrvantaPaneButton* first = rowButton("u1", "↻");
    ASSERT_TRUE(first);
    // `orvanta_frame` measures upwards from the bottom, so the first row has the largest y. With
    // six rows its top is at 210 and the button starts at 210 - 34 + 5 = 181; in the scrolled list
    // the top is the full 238.
    const int top = k.listHeight ? k.listHeight : k.height - 6;
    // Inside the scroller the buttons are placed from the right edge of the content, which can be
    // narrower than the popover.
    const int rowWidth = k.listHeight ? scroll->widget()->width() : 380;
    EXPECT_EQ(orvanta_frame(first), QRectF(rowWidth - 76, top - 34 + 5, 30, 24));
    EXPECT_LE(orvanta_frame(rowButton("u1", "✕")).right(), rowWidth) << "clear of the scroller";
    EXPECT_EQ(first->toolTip(), "Retry this upload (IMG_1.jpg)");
    EXPECT_EQ(rowButton("u1", "✕")->toolTip(), "Remove from the queue — the local file is kept (IMG_1.jpg)");
    EXPECT_EQ(holds, QList<bool>({true}));
    c.reviewStuck();  // a second click on Review closes it
    EXPECT_FALSE(c._stuckWindow);
    EXPECT_EQ(holds, QList<bool>({true, false}));
    // The controller is released first because it has the database open. The folder is then
    // deleted, so the next round can use u1 onwards again in an empty database.
    controller.reset();
    delete pane;
    pane = nullptr;
    std::filesystem::remove_all(orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline");
  }
}

// Photos uploaded that need the photographer all the same: one online under
// another person's name, one the service gave no id for.
TEST_F(Attention, NoticesFollowTheStuckUploadsAndOnlyANoteCanBeRemoved) {
  seedStuck(1);
  seed([&](orvanta::online::Db& db) {
    orvanta::online::FolderMapping anna;
    ASSERT_TRUE(db.ensure_mapping("prod", "7", "7", "v", "1", "/shoot/Anna", "Anna", &anna));
    ASSERT_TRUE(db.set_mapping_gallery("prod", anna.mapping_uuid, "101"));
    // The file lies in Lee's folder but is recorded against gallery 101, which the mapping above
    // gives to Anna. That mismatch is what its line reports.
    ASSERT_TRUE(db.record_capture(capture("held", "/shoot/Lee/Lee_0001.jpg"), "me", "7", "7", "101"));
    ASSERT_TRUE(db.record_capture(capture("noid", "/shoot/Anna/Anna_0002.jpg"), "me", "7", "7", "101"));
    ASSERT_TRUE(db.complete_upload("prod", "held", "5001"));
    // Completed with an empty id, so the upload is over and yet cannot be referred to online.
    ASSERT_TRUE(db.complete_upload("prod", "noid", ""));
    // The `local_only` operation belongs to "held", whose upload is itself complete; it stands for
    // a note about the photo and not for a waiting transfer.
    sql(db.connection(),
        "INSERT INTO asset_relocate_operations (op_uuid, env, user_id, capture_uuid, desired_filename, idem_key, state,"
        " created_at, updated_at) VALUES ('op', 'prod', 'me', 'held', 'Lee_0001.jpg', 'k', 'local_only', 't', 't');");
  });
  auto& c = withPane();
  // The total covers one stopped upload and two notices. The queue label leaves the notices out, 3
  // - 2 = 1.
  EXPECT_EQ(c._needsAttentionCount, 3);
  EXPECT_EQ(c._noticeCount, 2);
  EXPECT_EQ(c._queueCountLabel->text(), "1 upload waiting") << "notes are not uploads";
  QStringList texts;
  for (const QVariant& l : c._attentionLines) texts << orvanta_attention_line(l.toMap());
  EXPECT_EQ(texts, QStringList({"IMG_1.jpg — The service refused it",
                                "Lee_0001.jpg — online under Anna; Lee is not uploaded",
                                "Anna_0002.jpg — needs an id"}));
  c.reviewStuck();
  ASSERT_TRUE(c._stuckWindow);
  EXPECT_EQ(rowButtons().size(), 3) << "retry and remove for the upload, remove for the note, nothing for the id";
  EXPECT_FALSE(rowButton("held", "↻"));
  EXPECT_FALSE(rowButton("noid", "✕"));
  OrvantaPaneButton* remove = rowButton("held", "✕");
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->toolTip(), "Remove this note — nothing online changes (Lee_0001.jpg)");
  if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    c._stuckWindow->grab().save(QStringLiteral("%1/online-attention-notices.png").arg(dir));
  QWidget* window = c._stuckWindow;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Sent to the native window at the button's position, so the click has to find its way to the
  // button as a user's would. That needs the window to be exposed first.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, remove->mapTo(window, remove->rect().center()));
  // Removing is carried out later, so the count is awaited instead of being read straight after
  // the click.
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 2; }));
  texts.clear();
  for (const QVariant& l : c._attentionLines) texts << orvanta_attention_line(l.toMap());
  EXPECT_EQ(texts, QStringList({"IMG_1.jpg — The service refused it", "Anna_0002.jpg — needs an id"}));
  EXPECT_EQ(stateOf("held"), "complete") << "nothing else changed";
}

TEST_F(Attention, ClicksElsewhereCloseThePopoverAndClicksOnReviewToggleItOnce) {
  seedStuck(2);
  auto& c = withPane();
  c.reviewStuck();
  ASSERT_TRUE(c._stuckWindow);
  // A click inside the popover leaves it open.
  QTest::mousePress(c._stuckRowsHost, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(c._stuckWindow);
  // A click on Review closes it through the button alone: one close, one hold NO.
  holds.clear();
  // The press also counts as a click away from the popover. A single false in `holds` shows that
  // just one of the two routes closed it.
  QTest::mouseClick(c._reviewStuckButton, Qt::LeftButton);
  EXPECT_FALSE(c._stuckWindow);
  EXPECT_EQ(holds, QList<bool>({false}));
  QTest::mouseClick(c._reviewStuckButton, Qt::LeftButton);
  ASSERT_TRUE(c._stuckWindow);
  holds.clear();
  // A right-button press is enough; closing waits for neither the left button nor a release.
  QTest::mousePress(pane, Qt::RightButton, {}, QPoint(500, 10));
  EXPECT_FALSE(c._stuckWindow);
  EXPECT_EQ(holds, QList<bool>({false}));
}

TEST_F(Attention, NearTheFootOfTheScreenThePopoverOpensAboveReview) {
  seedStuck(2);
  auto& c = withPane();
  const QRect screen = pane->screen()->availableGeometry();
  pane->move(40, screen.bottom() - 400);
  QCoreApplication::processEvents();
  const QRect button(c._reviewStuckButton->mapToGlobal(QPoint(0, 0)), c._reviewStuckButton->size());
  // The popover for two rows is 80 high and opens 4 below the button. Past 8 points from the foot
  // of the screen it no longer fits, so this confirms that the upward case is really being tested.
  ASSERT_GT(button.bottom() + 4 + 80, screen.bottom() - 8) << "the fixture puts Review near the foot";
  c.reviewStuck();
  ASSERT_TRUE(c._stuckWindow);
  // The same gap of 4 and height of 80, now counted upwards from the top of the button; the left
  // edges stay aligned.
  EXPECT_EQ(c._stuckWindow->geometry(), QRect(button.x(), button.y() - 4 - 80, 380, 80));
}

TEST_F(Attention, RetryingTheLastItemClosesThePopoverAndNotesIt) {
  seedStuck(1);
  auto& c = withPane();
  c.reviewStuck();
  ASSERT_TRUE(rowButton("u1", "↻"));
  holds.clear();
  QTest::mouseClick(rowButton("u1", "↻"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !c._stuckWindow; }));
  EXPECT_EQ(c._lastUploadNote, "Retrying 1 stuck upload…");
  // A retried upload goes to "failed", not to a running state. That no longer counts as needing
  // attention, so the popover has no rows left and closes.
  EXPECT_EQ(stateOf("u1"), "failed");
  EXPECT_EQ(c._needsAttentionCount, 0);
  EXPECT_TRUE(c._attentionLines.isEmpty());
  EXPECT_EQ(holds, QList<bool>({false}));
  EXPECT_FALSE(c._reviewStuckButton->isVisibleTo(pane));
}

TEST_F(Attention, DismissingOneOfThreeLeavesTwoRowsAtTheTopOfAnUnchangedPopover) {
  seedStuck(3);
  auto& c = withPane();
  c.reviewStuck();
  ASSERT_TRUE(c._stuckWindow);
  // Kept to show that the window neither shrinks nor moves when a row goes, so the remaining
  // buttons do not shift because of a resize.
  const QRect before = c._stuckWindow->geometry();
  QTest::mouseClick(rowButton("u1", "✕"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 2; }));
  settle();
  ASSERT_TRUE(c._stuckWindow);
  EXPECT_EQ(c._stuckWindow->geometry(), before);
  EXPECT_EQ(c._lastUploadNote, "Dismissed 1 stuck upload (local file kept).");
  EXPECT_EQ(stateOf("u1"), "abandoned");
  EXPECT_EQ(rowButtons().size(), 4);
  EXPECT_FALSE(rowButton("u1", "↻"));
  ASSERT_TRUE(rowButton("u2", "↻"));
  // With y measured upwards, this is the place u1 had before it was dismissed.
  EXPECT_EQ(orvanta_frame(rowButton("u2", "↻")).y(), before.height() - 6 - 34 + 5) << "u2 moved to the top";
  // A row button without an identifier does nothing.
  QObject bare;
  // One sender has no "identifier" property and the other is null; neither may be taken to mean
  // all uploads.
  c.dismissStuckOne(&bare);
  c.retryStuckOne(nullptr);
  settle();
  EXPECT_EQ(stateOf("u2"), "user_action_required");
}

TEST_F(Attention, RetryAllAndDismissAllActOnEveryStoppedUpload) {
  seedStuck(3);
  auto& c = withPane();
  c.retryStuck();
  ASSERT_TRUE(waitUntil([&] { return c._needsAttentionCount == 0; }));
  EXPECT_EQ(c._lastUploadNote, "Retrying 3 stuck uploads…");
  EXPECT_EQ(stateOf("u3"), "failed");
  c._engineQueue->sync([&] {
    // The retry left the rows in "failed", so they are stopped again by hand. This bypasses the
    // controller, and `readLines` must follow or it would still believe that nothing is stuck.
    sql(c._db->connection(), "UPDATE upload_queue SET state='user_action_required';");
  });
  readLines();
  c.reviewStuck();
  holds.clear();
  c.dismissStuck();
  ASSERT_TRUE(waitUntil([&] { return !c._stuckWindow; }));
  EXPECT_EQ(c._lastUploadNote, "Dismissed 3 stuck uploads (local files kept).");
  EXPECT_EQ(stateOf("u2"), "abandoned");
  EXPECT_EQ(holds, QList<bool>({false}));
  // Nothing left to dismiss: the note stays, the popover still closes with hold NO.
  c._lastUploadNote = "kept";
  // u9 exists only in the controller's lines and not in the database, so the popover opens but
  // dismissing it changes no row. A note claiming a dismissal would therefore be false.
  c._attentionLines << QVariantMap{{"uuid", "u9"}, {"name", "x.jpg"}, {"why", ""}};
  c._needsAttentionCount = 1;
  c.reviewStuck();
  ASSERT_TRUE(c._stuckWindow);
  holds.clear();
  c.dismissStuck();
  ASSERT_TRUE(waitUntil([&] { return !c._stuckWindow; }));
  EXPECT_EQ(c._lastUploadNote, "kept");
  EXPECT_EQ(holds, QList<bool>({false}));
}

// ---------------------------------------------------------------- folder sync status

TEST_F(Attention, FolderSyncStatusCountsStuckBeforeMissingBeforeUploaded) {
  seed([&](orvanta::online::Db& db) {
    struct Case {
      const char* uuid;
      const char* path;
      const char* state;  // "" removes the queue row
      bool missing;
      const char* asset;
    } cases[] = {
        {"s1", "/shoot/Anna/1.jpg", "user_action_required", true, "9001"},  // stuck, not missing
        {"m1", "/shoot/Anna/2.jpg", "complete", true, "9002"},              // missing
        {"u1", "/shoot/Anna/3.jpg", "complete", false, "9003"},             // uploaded
        {"u2", "/shoot/Anna/4.jpg", "", false, "9004"},                     // no queue row, uploaded
        {"p1", "/shoot/Anna/5.jpg", "", false, ""},                         // no queue row, pending
        {"p2", "/shoot/Ben/1.jpg", "local_saved", false, ""},               // pending
        {"x1", "/shoot/Ben/2.jpg", "left_out", false, ""},                  // not counted
        {"x2", "/shoot/Cleo/1.jpg", "abandoned", true, "9005"},             // not counted
        {"u3", "/earlier/Anna/9.jpg", "complete", false, "9006"},           // another shoot, same name
    };
    for (const auto& k : cases) {
      // The capture is recorded in full first and then bent to the case, so columns the table does
      // not mention keep their usual values.
      ASSERT_TRUE(db.record_capture(capture(k.uuid, k.path), "me", "7", "7", ""));
      const std::string u = std::string("'") + k.uuid + "'";
      sql(db.connection(), std::string("UPDATE captures SET remote_missing=") + (k.missing ? "1" : "0") +
                               ", remote_asset_id='" + k.asset + "' WHERE capture_uuid=" + u + ";");
      // An empty state means having no queue row at all, which is not the same as a row with an
      // empty state.
      if (*k.state)
        sql(db.connection(), std::string("UPDATE upload_queue SET state='") + k.state + "' WHERE capture_uuid=" + u + ";");
      else
        sql(db.connection(), "DELETE FROM upload_queue WHERE capture_uuid=" + u + ";");
    }
  });
  auto& c = signedIn();
  // The folder counts must be the same in both rounds; only "configured" follows the sync switch.
  for (bool syncOn : {true, false}) {
    SCOPED_TRACE(syncOn);
    c._syncEnabled = syncOn;
    syncAnswers.clear();
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineSyncStatusRequest", {});
    // Posted twice in a row without waiting, to show that requests are not merged into one answer.
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineSyncStatusRequest", {});
    ASSERT_TRUE(waitUntil([&] { return syncAnswers.size() == 2; })) << "each request gets its own answer";
    const QVariantMap answer = syncAnswers.last();
    EXPECT_EQ(answer.value("configured").toBool(), syncOn) << "signed in, and sync as it was";
    const QVariantMap folders = answer.value("folders").toMap();
    // Cleo is absent because its only photo is abandoned, and an abandoned one counts in no
    // column, not even as missing.
    EXPECT_EQ(QStringList(folders.keys()), QStringList({"Anna", "Ben"}));
    auto counts = [&](const char* folder) {
      const QVariantMap m = folders.value(folder).toMap();
      return std::vector<int>{m.value("uploaded").toInt(), m.value("pending").toInt(), m.value("stuck").toInt(),
                              m.value("missing").toInt()};
    };
    // Uploaded are u1, u2 and u3, the last from another shoot whose folder has the same name, as
    // folders are keyed by name alone. p1 is pending, s1 stuck and m1 missing; s1 is marked
    // missing too but is counted once, as stuck.
    EXPECT_EQ(counts("Anna"), (std::vector<int>{3, 1, 1, 1})) << "uploaded, pending, stuck, missing";
    EXPECT_EQ(counts("Ben"), (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(folders.value("Anna").toMap().size(), 4);
  }
}

TEST_F(Attention, WithoutADatabaseTheSyncStatusAnswersInsideTheRequest) {
  // A folder where the database file should be: it cannot be opened.
  const std::string folder = orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline";
  // Has to be there before the controller starts, since that is when the database is opened.
  std::filesystem::create_directories(folder + "/online-prod.db");
  auto& c = startController();
  ASSERT_FALSE(c._dbOk);
  OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineSyncStatusRequest", {});
  // There is no waiting here: the answer must arrive during the post itself, as a caller would
  // otherwise be left without one.
  ASSERT_EQ(syncAnswers.size(), 1) << "answered before the post returned";
  EXPECT_FALSE(syncAnswers[0].value("configured").toBool());
  EXPECT_TRUE(syncAnswers[0].value("folders").toMap().isEmpty());
  // Nor do the attention actions touch anything.
  c._needsAttentionCount = 1;
  c.retryStuck();
  c.dismissStuck();
  settle();
  EXPECT_EQ(c._needsAttentionCount, 1);
}

}  // namespace
