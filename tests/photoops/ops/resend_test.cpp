// Re-sending a person's photos: the check against backup legs on temporary
// folders and a scripted online side, the plan's texts, the operator's sheet
// and the sending into the legs' queues.
#include <gtest/gtest.h>

#include <QDir>

#include "backup/backup_leg.h"
#include "list/core/grid_row.h"
#include "photo_ops_fixture.h"

using orvanta::test::PhotoOpsFixture;

namespace {

// Adds two backup legs, an online side played by two notification observers, and a utility queue
// to the photo operations fixture. A test runs in two steps: checkRows() turns rows into a plan,
// and sendPlan() acts on that plan. State changed between the two stands for what happens while
// the operator is still deciding.
class PhotoResend : public PhotoOpsFixture {
 protected:
  void SetUp() override {
    PhotoOpsFixture::SetUp();
    // The base SetUp() has to come first, as it creates ops. The reference matters too: hooks set
    // on a copy would not reach the object under test.
    auto& h = ops->hooks();
    h.backupLegs = [this] { return std::vector<OrvantaBackupLeg*>{&leg1, &leg2}; };
    h.isBackupSkippedForSource = [this](const QString& source, const OrvantaBackupLeg& leg) {
      // Only the folder directly around the photo counts: Gala/Anna/a.jpg on leg 1 looks up "b1
      // Anna".
      return skipped.contains(leg.skipToken() + " " + QFileInfo(source).dir().dirName());
    };
    // With rawOnlyOnline off each path matches; with it on, paths ending in ".CR3" are refused, in
    // capitals only.
    h.matchesBackupFormat = [this](const QString& path) { return !rawOnlyOnline || !path.endsWith(".CR3"); };
    h.saveBackupQueueForLeg = [this](OrvantaBackupLeg& leg) { saved << leg.index; };
    h.refreshBackupViews = [this] { steps << "refreshBackupViews"; };
    // Never runs the job at once, so a check or a send makes no progress past this point until
    // runUtility() is called.
    h.runUtility = [this](std::function<void()> fn) { utility.push_back(std::move(fn)); };
    h.selectedDisplayRows = [this] { return selection; };
    // Display and model rows are the same here, so row numbers in the tests can be read as indexes
    // into list._rows.
    h.displayRowForModelRow = [](long row) { return row; };
    h.modelRowForDisplayRow = [](long row) { return row; };
    center.addObserver("OrvantaOnlineResendCheck", this, [this](const OrvantaNotification& n) {
      // Recorded before the online test, so a test can count what was posted even when nobody
      // listens.
      checkPosts << n.userInfo;
      if (!online) return;
      // "heard" is set while the notification is being delivered and says that someone will
      // answer. The reply itself is separate and may come much later; without "heard" the online
      // part is reported as not available in this build.
      if (OrvantaAnswer a = orvanta_answer_from(n.userInfo)) a->insert("heard", true);
      if (onlineCheck) onlineCheck(n.userInfo, orvanta_reply_from(n.userInfo));
    });
    center.addObserver("OrvantaOnlineResendSend", this, [this](const OrvantaNotification& n) {
      sendPosts << n.userInfo;
      if (!online) return;
      if (OrvantaAnswer a = orvanta_answer_from(n.userInfo)) a->insert("heard", true);
      // Unlike the check, a send is answered at once, with whatever sendReply holds at that
      // moment.
      if (OrvantaReply r = orvanta_reply_from(n.userInfo)) r(sendReply);
    });
    for (const char* name : {"Anna", "Ben", "Cy"}) list._rows.push_back({name});
  }
  void TearDown() override {
    // The handlers write to members of this class, which are gone before center in the base class
    // is destroyed, so they are taken off while both still exist.
    center.removeObservers(this);
    PhotoOpsFixture::TearDown();
  }
  // A leg switched on and running on its own folder.
  QString useLeg(OrvantaBackupLeg& leg, const QString& name) {
    leg.dir = dir + "/" + name;
    std::filesystem::create_directories(ns_to_std(leg.dir));
    // Both flags are needed for a running leg: on without enabled is reported as paused. A leg
    // that is on but has no folder set is left out of the plan.
    leg.on = leg.enabled = true;
    return leg.dir;
  }
  // The default content is 5 bytes, one more than that of touch(). A backup copy meant to match
  // has to be written with the same bytes.
  QString photoOf(const QString& relative, const std::string& bytes = "photo") {
    const QString path = target + "/" + relative;
    touch(path, bytes);
    return path;
  }
  void runUtility() {
    while (!utility.empty()) {
      auto job = std::move(utility.front());
      utility.pop_front();
      job();
    }
    // The main queue runs once, after the utility queue is empty. A utility job queued by one of
    // these main-queue callbacks therefore waits for the next runUtility().
    clock.runReady();
  }
  // For checks whose online reply, if one is needed, arrives while the queues run. If the
  // completion never comes, the test fails here and goes on with an empty map instead of reading
  // an unset value.
  QVariantMap checkRows(const std::vector<long>& rows) {
    std::optional<QVariantMap> plan;
    ops->resendCheckModelRows(rows, [&](const QVariantMap& p) {
      EXPECT_FALSE(plan) << "the completion runs once";
      plan = p;
    });
    runUtility();
    EXPECT_TRUE(plan);
    return plan.value_or(QVariantMap());
  }
  // i is the position in the plan, not the leg's number: with leg 1 left out, leg 2 is at 0. A
  // position past the end gives an empty map.
  static QVariantMap legOf(const QVariantMap& plan, int i) { return plan.value("legs").toList().value(i).toMap(); }
  // Takes the plan unchanged and does not use it up, so one plan can be sent several times under
  // different conditions.
  QVariantMap sendPlan(const QVariantMap& plan) {
    std::optional<QVariantMap> result;
    ops->resendSendPlan(plan, [&](const QVariantMap& r) {
      EXPECT_FALSE(result);
      result = r;
    });
    runUtility();
    EXPECT_TRUE(result);
    return result.value_or(QVariantMap());
  }
  // The online side answers every check with this.
  void onlineAnswers(const QVariantMap& answer) {
    online = true;
    // The answer is captured by value because the handler runs after this method, and often its
    // argument, is gone.
    onlineCheck = [answer](const QVariantMap&, const OrvantaReply& reply) { reply(answer); };
  }
  // missing is passed by itself and not worked out from the lists, so a test that reads both has
  // to keep them in step: two entries in requeue and one in ingest go with 3.
  static QVariantMap onlineReply(int missing, const QVariantList& requeue = {}, const QVariantList& ingest = {}) {
    return {{"available", true}, {"photos", 1},      {"missing", missing},  {"requeue", requeue}, {"ingest", ingest},
            {"waiting", 0},      {"present", 0},     {"excluded", 0},       {"otherAlbum", 0},    {"unverified", 0}};
  }

  OrvantaBackupLeg leg1{1, "Backup 1"}, leg2{2, "Backup 2"};
  QSet<QString> skipped;  // "b1 Anna": leg 1 skips Anna's folder
  bool rawOnlyOnline = false;
  // Off by default: the online side then records posts but stays unheard, so a test gets the
  // backup legs alone unless it switches this on.
  bool online = false;
  std::function<void(const QVariantMap&, const OrvantaReply&)> onlineCheck;
  QVariantMap sendReply{{"available", true}, {"requeued", 0}, {"recorded", 0}, {"paused", false}};
  QList<QVariantMap> checkPosts, sendPosts;
  QList<long> saved;
  std::vector<long> selection;
  std::deque<std::function<void()>> utility;
};

TEST_F(PhotoResend, ThePhotoListHoldsEveryImageOfThePeopleInOrderAndNothingHidden) {
  // Created out of order on purpose. By character code "a.CR3" sorts before "a.jpg", as capital C
  // comes before small j, and "b.JPG" follows.
  const QString b = photoOf("Anna/b.JPG"), a2 = photoOf("Anna/a.CR3"), a = photoOf("Anna/a.jpg");
  photoOf("Anna/.hidden.jpg");
  photoOf("Anna/._a.jpg");
  photoOf("Anna/notes.txt");
  // A folder with an image's name must not be taken for a photo.
  std::filesystem::create_directories(ns_to_std(target + "/Anna/sub.jpg"));
  const QString c = photoOf("Ben/c.png");
  orvantaRowSetSkipSet(list._rows[1], {"om"});
  QStringList online;
  // Row 0 is named twice and row 7 does not exist among the three rows: the repeat adds nothing,
  // and the unknown row is passed over without an error.
  EXPECT_EQ(ops->resendPhotosForModelRows({0, 1, 0, 7}, &online), QStringList({a2, a, b, c}))
      << "plain, letter-case-sensitive order; each photo once";
  EXPECT_EQ(online, QStringList({a2, a, b})) << "Ben leaves out Orvanta Media";
}

TEST_F(PhotoResend, ARowInASelectionOfSeveralChecksTheWholeSelection) {
  list._rows.push_back({});  // a heading: no cells
  // Clicking inside a selection of several takes the whole selection, less the heading in row 3. A
  // click outside it, such as row 1 with {0, 2} selected, counts for that row alone. A heading, or
  // row 9 beyond the end, gives no rows even while others are selected.
  struct Case {
    std::vector<long> selection;
    long clicked;
    std::vector<long> rows;
  } cases[] = {{{0, 1, 2}, 1, {0, 1, 2}}, {{0, 1, 2, 3}, 0, {0, 1, 2}}, {{0, 2}, 1, {1}}, {{1}, 1, {1}}, {{}, 2, {2}},
               {{}, 3, {}}, {{0, 1}, 9, {}}};
  for (const auto& k : cases) {
    selection = k.selection;
    EXPECT_EQ(ops->resendModelRowsForClickedRow(k.clicked), k.rows) << k.clicked;
  }
}

TEST_F(PhotoResend, TheCheckComparesEveryRunningLegBySize) {
  const QString backupDir = useLeg(leg1, "B1");
  // Seven photos, each with a different outcome on leg 1: same is present, smaller differs,
  // missing is missing, queued is waiting and ben is left out by Send To. The empty file and the
  // RAW refused by matchesBackupFormat are part of the total of 7 but of none of these counts.
  const QString same = photoOf("Anna/same.jpg", "12345"), smaller = photoOf("Anna/smaller.jpg", "12345");
  const QString missing = photoOf("Anna/missing.jpg"), queued = photoOf("Anna/queued.jpg");
  const QString empty = photoOf("Anna/empty.jpg", ""), ben = photoOf("Ben/ben.jpg"), raw = photoOf("Anna/raw.CR3");
  touch(backupDir + "/Anna/same.jpg", "12345");
  // 3 bytes against 5 here: a copy of another size is reported but never treated as missing,
  // because sending it would overwrite what the backup holds.
  touch(backupDir + "/Anna/smaller.jpg", "123");
  leg1.queue << queued;
  skipped << "b1 Ben";
  rawOnlyOnline = true;
  leg2.dir = dir + "/B2";  // switched on, paused: its folder is never looked at
  leg2.on = true;
  const QVariantMap plan = checkRows({0, 1});
  EXPECT_EQ(plan.value("target").toString(), target);
  EXPECT_EQ(plan.value("names").toStringList(), QStringList({"Anna", "Ben"}));
  EXPECT_EQ(plan.value("photos").toInt(), 7);
  const QVariantMap l1 = legOf(plan, 0);
  EXPECT_EQ(l1.value("state").toString(), "ok");
  EXPECT_EQ(l1.value("index").toInt(), 1);
  EXPECT_EQ(l1.value("label").toString(), "Backup 1");
  EXPECT_EQ(l1.value("folder").toString(), "B1");
  EXPECT_EQ(l1.value("dir").toString(), backupDir);
  EXPECT_EQ(l1.value("missing").toStringList(), QStringList({missing})) << "never the copy of another size";
  EXPECT_EQ(l1.value("differ").toStringList(), QStringList({smaller}));
  EXPECT_EQ(l1.value("waiting").toInt(), 1);
  EXPECT_EQ(l1.value("present").toInt(), 1);
  EXPECT_EQ(l1.value("sendToOff").toInt(), 1);
  EXPECT_FALSE(l1.contains("eligible"));
  EXPECT_FALSE(l1.contains("queued"));
  const QVariantMap l2 = legOf(plan, 1);
  EXPECT_EQ(l2.value("state").toString(), "paused");
  EXPECT_FALSE(l2.contains("missing"));
  EXPECT_EQ(plan.value("om").toMap(), (QVariantMap{{"available", false}, {"why", "not available in this build"}}));
  // Counts the missing photo of leg 1. The one of another size is not included, and a paused leg
  // adds nothing.
  EXPECT_EQ(OrvantaPhotoOps::resendMissingTotalForPlan(plan), 1);
  // An online side that is not available in this build is absent from the summary while a leg is
  // listed, yet the log line further down names it.
  EXPECT_EQ(OrvantaPhotoOps::resendSummaryLineForPlan(plan), "Backup 1: 1 missing · Backup 2: paused, skipped");
  EXPECT_EQ(OrvantaPhotoOps::resendNotesForPlan(plan),
            QStringList({"Backup 1: 1 photo already there at a different size — left alone, not overwritten.",
                         "Backup 1: 1 photo already waiting in its queue.", "Backup 1: 1 photo left out by Send To.",
                         "Backup 2 is paused — skipped. Resume it and run this again."}));
  ops->logResendCheck(plan);
  // One line for the check, then one for each photo of another size, with its path below the
  // target folder and the size of the local file.
  EXPECT_EQ(logs, QStringList({"[Orvanta][RESEND] check: Anna, Ben — 7 photos; Backup 1 1 missing, 1 waiting, 1 there, "
                               "1 different size, 1 left out by Send To; Backup 2 paused; Orvanta Media skipped (not "
                               "available in this build)",
                               "[Orvanta][RESEND] Backup 1: Anna/smaller.jpg is already there at a different size (5 "
                               "bytes here) — left alone"}));
  (void)same, (void)empty, (void)ben, (void)raw;
}

TEST_F(PhotoResend, LegsOffOrWithoutAFolderAreLeftOutAndAMissingFolderIsOffline) {
  photoOf("Anna/a.jpg");
  // On without a folder gives no entry at all, so the only leg in the plan is leg 2, at position
  // 0.
  leg1.on = true;  // no folder
  leg2.dir = dir + "/gone";
  leg2.on = leg2.enabled = true;
  QVariantMap plan = checkRows({0});
  ASSERT_EQ(plan.value("legs").toList().size(), 1);
  EXPECT_EQ(legOf(plan, 0).value("state").toString(), "offline");
  EXPECT_EQ(legOf(plan, 0).value("sendToOff").toInt(), 0);
  EXPECT_EQ(OrvantaPhotoOps::resendSummaryLineForPlan(plan), "Backup 2: not reachable, skipped");
  EXPECT_EQ(OrvantaPhotoOps::resendNotesForPlan(plan),
            QStringList({"Backup 2 (gone) is not reachable — skipped. Run this again once it is back."}));
  EXPECT_EQ(OrvantaPhotoOps::resendMissingTotalForPlan(plan), 0);
  // With both legs out of the plan and nobody online, the summary still has to say something, so
  // it uses a sentence of its own.
  leg2.on = false;
  plan = checkRows({0});
  EXPECT_EQ(OrvantaPhotoOps::resendSummaryLineForPlan(plan), "No backup is in use and Orvanta Media is not available");
}

TEST_F(PhotoResend, TheOnlinePartTellsWhyItWasSkipped) {
  photoOf("Anna/a.jpg");
  photoOf("Ben/b.jpg");
  struct Case {
    const char* what;
    std::vector<long> rows;
    bool listening;
    std::function<void(const QVariantMap&, const OrvantaReply&)> answer;
    QString why;
    QString summary;
  } cases[] = {
      {"everyone leaves it out", {1}, true, {}, "left out by Send To", "Orvanta Media: left out by Send To, skipped"},
      {"nobody listens", {0}, false, {}, "not available in this build",
       "No backup is in use and Orvanta Media is not available"},
      {"an empty answer", {0}, true, [](const QVariantMap&, const OrvantaReply& r) { r({}); }, "no answer",
       "Orvanta Media: no answer, skipped"},
      {"not signed in, answered twice", {0}, true,
       [](const QVariantMap&, const OrvantaReply& r) {
         r({{"available", false}, {"why", "not signed in"}});
         // The first reply counts. This second one must neither change the reason to 4 missing
         // photos nor run the completion again, which checkRows() would report.
         r(onlineReply(4));
       },
       "not signed in", "Orvanta Media: not signed in, skipped"},
  };
  // Ben is the person of the first case. With his photos left out, the online side has nothing to
  // be asked about, so not even a notification goes out.
  orvantaRowSetSkipSet(list._rows[1], {"om"});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    online = k.listening;
    // An empty function is fine here: the observer tests it before calling, and in the cases that
    // have none no reply is needed.
    onlineCheck = k.answer;
    checkPosts.clear();
    const QVariantMap plan = checkRows(k.rows);
    EXPECT_EQ(plan.value("om").toMap().value("why").toString(), k.why);
    EXPECT_EQ(OrvantaPhotoOps::resendSummaryLineForPlan(plan), k.summary);
    EXPECT_EQ(checkPosts.size(), k.rows == std::vector<long>{1} ? 0 : 1) << "nothing is posted without online photos";
  }
  // A reply that comes later, after the legs were compared.
  OrvantaReply later;
  online = true;
  onlineCheck = [&](const QVariantMap& p, const OrvantaReply& r) {
    EXPECT_EQ(p.value("paths").toStringList(), QStringList({target + "/Anna/a.jpg"}));
    // Keeps the reply for use after runUtility(), which the scripted answers above cannot show.
    later = r;
  };
  std::optional<QVariantMap> plan;
  ops->resendCheckModelRows({0}, [&](const QVariantMap& p) { plan = p; });
  runUtility();
  EXPECT_FALSE(plan) << "waits for the online reply";
  // Two missing, made up of one upload to queue again ("u1") and one file never seen ("/x.jpg");
  // the log line further down splits the 2 in the same way.
  QVariantMap answer = onlineReply(2, {"u1"}, {"/x.jpg"});
  answer["waiting"] = 1;
  answer["excluded"] = 2;
  answer["otherAlbum"] = 1;
  answer["unverified"] = 3;
  // The completion runs inside this call: the plan is read right after it, with no further run of
  // the queues.
  later(answer);
  ASSERT_TRUE(plan);
  EXPECT_EQ(OrvantaPhotoOps::resendSummaryLineForPlan(*plan), "Orvanta Media: 2 missing");
  EXPECT_EQ(OrvantaPhotoOps::resendMissingTotalForPlan(*plan), 2);
  // Each count that is not zero gets its own note, apart from the missing ones. The photo in
  // another album appears here but not in the log line.
  EXPECT_EQ(OrvantaPhotoOps::resendNotesForPlan(*plan),
            QStringList({"Orvanta Media: 1 photo already waiting to upload.",
                         "Orvanta Media: 2 photos were in the folder before this shoot and stay left out, as chosen.",
                         "Orvanta Media: 1 photo belong to another album — left alone.",
                         "Orvanta Media: the album could not be asked about 3 photos already uploaded; the upload "
                         "record says they are there.",
                         "Orvanta Media takes the JPEGs; RAW files stay on this computer and the backups."}));
  logs.clear();
  ops->logResendCheck(*plan);
  EXPECT_EQ(logs, QStringList({"[Orvanta][RESEND] check: Anna — 1 photo; Orvanta Media 2 missing (1 to re-queue, 1 "
                               "never seen), 1 waiting, 0 there, 2 left out before the shoot, 3 unchecked online"}));
}

TEST_F(PhotoResend, AtMostTwentyDifferentSizesAreLogged) {
  const QString backupDir = useLeg(leg1, "B1");
  for (int i = 0; i < 25; ++i) {
    // Padded to two digits so that path order is number order; otherwise p10 would come before p2
    // and the last logged photo would be another one.
    photoOf(QString("Anna/p%1.jpg").arg(i, 2, 10, QChar('0')), "longer");
    touch(backupDir + QString("/Anna/p%1.jpg").arg(i, 2, 10, QChar('0')), "x");
  }
  const QVariantMap plan = checkRows({0});
  EXPECT_EQ(legOf(plan, 0).value("differ").toList().size(), 25);
  ops->logResendCheck(plan);
  ASSERT_EQ(logs.size(), 21) << "the check line and 20 detail lines";
  // logs[0] is the check line, so logs[20] is the twentieth detail line, for p19. The plan itself
  // still holds all 25.
  EXPECT_TRUE(logs[20].startsWith("[Orvanta][RESEND] Backup 1: Anna/p19.jpg is already there"));
}

TEST_F(PhotoResend, StartingRefusesOrAsksAndSaysWhatItFound) {
  // Busy, no target, nothing for the person.
  ops->_resendBusy = true;
  ops->beginResendForModelRow(0);
  EXPECT_EQ(statuses, QStringList({"busy: A re-send check is already running."}));
  ops->_resendBusy = false;
  const QString keep = target;
  // The first call has no target folder. The second has one again but finds no photos for Anna, so
  // two different alerts follow.
  target.clear();
  ops->beginResendForModelRow(0);
  target = keep;
  ops->beginResendForModelRow(0);
  EXPECT_EQ(alerts,
            QStringList({"No Target Folder | Choose a Target Folder first — a re-send sends that folder's photos.",
                         "Nothing to re-send | There are no photos for Anna on this computer yet."}));

  // Nothing missing anywhere: the one-button sheet and the good status.
  useLeg(leg1, "B1");
  const QString a = photoOf("Anna/a.jpg");
  // The same 5 bytes as the local photo, so leg 1 has nothing missing.
  touch(leg1.dir + "/Anna/a.jpg", "photo");
  statuses.clear();
  ops->beginResendForModelRow(0);
  // Stays set until the queued check has ended, so a second start in between is refused.
  EXPECT_TRUE(ops->_resendBusy);
  EXPECT_EQ(statuses.last(), "busy: Checking the backups and Orvanta Media for Anna…");
  runUtility();
  EXPECT_FALSE(ops->_resendBusy);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Nothing to re-send");
  EXPECT_EQ(sheets[0].buttons, QStringList({"OK"}));
  EXPECT_EQ(sheets[0].message,
            "Anna — 1 photo on this computer.\n\nBackup 1: 0\n\nEverything that can be checked is already there.");
  EXPECT_EQ(statuses.last(), "good: Re-send: nothing missing for Anna.");

  // Eight people, something missing, Cancel: nothing is queued anywhere.
  for (const char* n : {"Dee", "Eve", "Fay", "Gus", "Hal"}) list._rows.push_back({n});
  // The five new names make eight rows, numbered 0 to 7, all selected. The later click on row 2,
  // Cy, who has no photos, therefore covers everyone.
  selection = {0, 1, 2, 3, 4, 5, 6, 7};
  photoOf("Hal/h.jpg");
  // 1001 answers Cancel and 1000 Send, following the order of the two buttons.
  answers = {1001};
  ops->beginResendForModelRow(2);
  runUtility();
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[1].title, "Re-send 8 names?");
  EXPECT_EQ(sheets[1].buttons, QStringList({"Send", "Cancel"}));
  EXPECT_EQ(sheets[1].destructive, -1);
  EXPECT_EQ(
      sheets[1].message,
      "Anna, Ben, Cy, Dee, Eve, Fay and 2 more — 2 photos on this computer.\n\nBackup 1: 1 missing\n\nOnly what is "
      "missing is sent, through the usual backup and upload queues. Nothing is deleted or overwritten anywhere.");
  EXPECT_TRUE(leg1.queue.isEmpty());
  EXPECT_EQ(logs.last(), "[Orvanta][RESEND] cancelled for Anna, Ben, Cy, Dee, Eve, Fay, Gus, Hal — nothing sent");
  EXPECT_EQ(statuses.last(), "neutral: Re-send cancelled — nothing was sent.");

  // Send.
  answers = {1000};
  ops->beginResendForModelRow(2);
  runUtility();
  // The first run ends with the sheet, answered with Send; the sending is then queued and needs
  // this second run.
  runUtility();
  EXPECT_EQ(leg1.queue, QStringList({target + "/Hal/h.jpg"}));
  EXPECT_EQ(statuses.last(), "busy: Re-send: Backup 1 1 queued.");
  (void)a;
}

TEST_F(PhotoResend, SendingQueuesOnlyWhatIsStillMissingOnce) {
  const QString b1 = useLeg(leg1, "B1"), b2 = useLeg(leg2, "B2");
  const QString p1 = photoOf("Anna/1.jpg"), p2 = photoOf("Anna/2.jpg"), p3 = photoOf("Anna/3.jpg"),
                p4 = photoOf("Anna/4.jpg"), ben = photoOf("Ben/b.jpg");
  onlineAnswers(onlineReply(0));
  const QVariantMap plan = checkRows({0, 1});
  ASSERT_EQ(legOf(plan, 0).value("missing").toStringList(), QStringList({p1, p2, p3, p4, ben}));
  // Since the check: one photo queued on leg 1, one deleted here, one copied,
  // Ben now leaves leg 1 out; leg 2 paused.
  leg1.queue << p1;
  std::filesystem::remove(ns_to_std(p2));
  // 4 bytes against the 5 of the local photo. Existing under that name is enough to keep p3 from
  // being sent, whatever its size.
  touch(b1 + "/Anna/3.jpg");
  skipped << "b1 Ben";
  // Paused after the check, so the photos the plan lists for leg 2 are not queued there and its
  // result says "changed".
  leg2.enabled = false;
  leg1.batchTotal = 10;
  const QVariantMap result = sendPlan(plan);
  EXPECT_EQ(leg1.queue, QStringList({p1, p4})) << "nothing twice";
  EXPECT_EQ(leg1.batchTotal, 11);
  // Leg 1 alone had its queue altered, so it is the only one saved.
  EXPECT_EQ(saved, QList<long>({1}));
  EXPECT_TRUE(leg2.queue.isEmpty());
  EXPECT_EQ(result.value("legs").toList(),
            (QVariantList{QVariantMap{{"label", "Backup 1"}, {"state", "ok"}, {"queued", 1}},
                          QVariantMap{{"label", "Backup 2"}, {"state", "changed"}, {"queued", 0}}}));
  EXPECT_FALSE(result.contains("om")) << "nothing missing online: not asked";
  // Orvanta Media still appears with 0 queued although it was not asked, which is why the result
  // has no "om" entry.
  EXPECT_EQ(result.value("line").toString(),
            "Backup 1 1 queued · Backup 2 changed since the check, skipped · Orvanta Media 0 queued");
  EXPECT_EQ(logs.last(), "[Orvanta][RESEND] sent: Anna, Ben — " + result.value("line").toString());
  EXPECT_TRUE(steps.contains("refreshBackupViews"));
  EXPECT_TRUE(steps.contains("processBackupQueue"));
  EXPECT_TRUE(sendPosts.isEmpty());
  (void)b2;
}

TEST_F(PhotoResend, SendingAsksTheOnlineSideForWhatItLacks) {
  photoOf("Anna/a.jpg");
  // Three missing: two uploads to queue again and one file to take in. No leg is in use, so the
  // result line consists of the online part alone.
  onlineAnswers(onlineReply(3, {"u1", "u2"}, {target + "/Anna/a.jpg"}));
  const QVariantMap plan = checkRows({0});
  struct Case {
    bool listening;
    QVariantMap reply;
    QString line;
    QString log;
  } cases[] = {
      {true, {{"available", true}, {"requeued", 2}, {"recorded", 1}, {"paused", true}},
       "Orvanta Media 3 queued (uploads are paused)", " (Orvanta Media: 2 re-queued, 1 new)"},
      {true, {{"available", false}, {"why", "sync is off"}}, "Orvanta Media skipped (sync is off)",
       " (Orvanta Media: 0 re-queued, 0 new)"},
      {false, {}, "Orvanta Media skipped (not available in this build)", " (Orvanta Media: 0 re-queued, 0 new)"},
  };
  // The same plan is sent three times with a different reply. In the first case 2 re-queued and 1
  // recorded add up to the 3 in the line; a refusal or silence gives the reason in the line and
  // zeros in the log.
  for (const auto& k : cases) {
    online = k.listening;
    sendReply = k.reply;
    sendPosts.clear();
    const QVariantMap result = sendPlan(plan);
    EXPECT_EQ(result.value("line").toString(), k.line);
    EXPECT_EQ(logs.last(), "[Orvanta][RESEND] sent: Anna — " + k.line + k.log);
    // One post is expected even when nobody listens, as only its delivery shows whether someone
    // does.
    ASSERT_EQ(sendPosts.size(), 1);
    EXPECT_EQ(sendPosts[0].value("requeue").toStringList(), QStringList({"u1", "u2"}));
    EXPECT_EQ(sendPosts[0].value("ingest").toStringList(), QStringList({target + "/Anna/a.jpg"}));
  }
  // The target folder changed since the check: nothing at all is sent.
  target = dir + "/Elsewhere";
  sendPosts.clear();
  const QVariantMap aborted = sendPlan(plan);
  EXPECT_EQ(aborted, (QVariantMap{{"aborted", "The Target Folder changed since the check. Nothing was sent; run the "
                                               "check again."}}));
  EXPECT_TRUE(sendPosts.isEmpty());
}

}  // namespace
