// Network-share recovery with a fake mounter and a loopback wake target:
// capture of how a folder is mounted, the silent and the operator's remount,
// their outcomes, the gates and guards. Nothing is mounted.
#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backup_rig.h"

using namespace backup_rig;
using ::testing::HasSubstr;

namespace {

// Stands in for the broadcast address on 127.0.0.1.
struct WakeReceiver {
  // The port is kept in host byte order, the form in which the rig's wakePort takes it.
  int fd = -1, port = 0;
  WakeReceiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The braces leave sin_port at 0, so bind takes a free port of the kernel's choice and runs
    // side by side do not collide; getsockname below reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // A receive gives up after 200 ms. take() relies on it to end, so every call of take() costs
    // at least that wait, with or without packets.
    timeval tv{0, 200'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~WakeReceiver() { ::close(fd); }
  // Drains the socket: datagrams are collected in order of arrival until a receive times out or
  // fails. What was taken is gone from the socket, so a second call counts just the packets sent
  // since the first.
  std::vector<std::vector<std::uint8_t>> take() {
    std::vector<std::vector<std::uint8_t>> out;
    for (;;) {
      // Room for far more than a wake packet, which is 6 bytes of 0xFF and 16 times the 6-byte
      // address, 102 bytes in all; a datagram longer than the buffer would be cut.
      std::vector<std::uint8_t> buf(2048);
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) return out;
      buf.resize(static_cast<std::size_t>(n));
      out.push_back(buf);
    }
  }
};

// Leg 1 backs up to nas/Event below the temporary base, and the mount table says that nas is a
// CIFS share. Wake packets go to the receiver, so a test reads both what was sent and, through the
// mounter, what would have been mounted.
class ShareRecovery : public BackupRig {
 protected:
  void SetUp() override {
    BackupRig::SetUp();
    // Set before activeLeg(), which builds the facet: options() copies wakePort at that moment,
    // and a later change would not reach it. The mount entry may follow, since the table is read
    // from the field at each call.
    wakePort = receiver.port;
    b1 = &activeLeg(1, "nas/Event");
    mounts.push_back({(base + "/nas").toStdString(), "cifs", "//NAS-2._smb._tcp.local/Shoots"});
  }
  // Writes the keys a capture would have stored. An empty mac or host leaves that key as it was
  // instead of clearing it, so a test that needs the key absent after an earlier store removes it
  // itself.
  void storeShare(const QString& url = "smb://nas/Photos", const QString& mac = "0:11:32:a:b:c",
                  const QString& host = "nas") {
    prefs->setString("OrvantaBackupShareURL", url);
    if (!mac.isEmpty()) prefs->setString("OrvantaBackupMAC", mac);
    if (!host.isEmpty()) prefs->setString("OrvantaBackupHost", host);
  }
  WakeReceiver receiver;
  // Refers to a leg of the current facet; after facet.reset() it has to be fetched again through
  // activeLeg().
  OrvantaBackupLeg* b1 = nullptr;
};

TEST_F(ShareRecovery, CaptureNotesTheShareTheHostAndTheHardwareAddress) {
  backup_test::writeFile((base + "/arp").toStdString(),
                         "IP address       HW type     Flags       HW address            Mask     Device\n"
                         "127.0.0.1        0x1         0x2         00:11:32:0a:0b:0c     *        lo\n");
  make().captureBackupShareInfoForLeg(*b1);
  runAllJobs();
  EXPECT_EQ(prefs->stringForKey("OrvantaBackupShareURL"), "smb://NAS-2._smb._tcp.local/Shoots");
  EXPECT_EQ(prefs->stringForKey("OrvantaBackupHost"), "NAS-2.local");
  EXPECT_EQ(prefs->stringForKey("OrvantaBackupMAC"), "00:11:32:0a:0b:0c");

  // No answer in the neighbour table: the MAC keeps its value.
  backup_test::writeFile((base + "/arp").toStdString(), "IP address HW type Flags HW address Mask Device\n");
  // Spelled without the leading zeros of the first capture, so a value that was kept can be told
  // from one that was written anew.
  prefs->setString("OrvantaBackupMAC", "0:11:32:a:b:c");
  make().captureBackupShareInfoForLeg(*b1);
  runAllJobs();
  EXPECT_EQ(prefs->stringForKey("OrvantaBackupMAC"), "0:11:32:a:b:c");

  // A folder on a local disk or an NFS mount is not on a share: the keys go.
  struct Case {
    const char* name;
    // An empty mount point means the leg's own base + "/nas", which is known at run time only; the
    // loop fills it in.
    orvanta::tether::MountEntry mount;
  } cases[] = {{"local disk", {"/", "ext4", "/dev/vda"}}, {"nfs", {"", "nfs4", "nas:/x"}}};
  for (const auto& c : cases) {
    // All three keys are stored again for each case, otherwise the second case would find them
    // gone already and prove nothing.
    storeShare();
    auto m = c.mount;
    if (m.mountPoint.empty()) m.mountPoint = (base + "/nas").toStdString();
    // Replaces the whole table, including the CIFS entry from SetUp; in the local disk case the
    // folder then falls under "/".
    mounts = {{"/", "ext4", "/dev/vda"}, m};
    make().captureBackupShareInfoForLeg(*b1);
    runAllJobs();
    EXPECT_FALSE(prefs->hasStoredValue("OrvantaBackupShareURL")) << c.name;
    EXPECT_FALSE(prefs->hasStoredValue("OrvantaBackupMAC")) << c.name;
    EXPECT_FALSE(prefs->hasStoredValue("OrvantaBackupHost")) << c.name;
  }
  // An unreadable mount table changes nothing.
  storeShare();
  // The table now reads as nullopt, which means unknown. That must not be taken for "not on a
  // share", or one failed read would erase what recovery needs.
  mountTableReadable = false;
  make().captureBackupShareInfoForLeg(*b1);
  runAllJobs();
  EXPECT_EQ(prefs->stringForKey("OrvantaBackupShareURL"), "smb://nas/Photos");
}

TEST_F(ShareRecovery, SilentRecoveryWakesTheNasAndMountsWithoutAsking) {
  // The space in the share name has to reach the mounter as %20.
  storeShare("smb://nas/Photo Shoots");
  QDir(b1->dir).removeRecursively();
  // The folder is missing until the fake mount creates it, as when a share comes back.
  mounter.makesFolder = b1->dir.toStdString();
  make().attemptBackupDriveRecoveryForLeg(*b1, false);
  // Read before any job runs: the wake signal leaves within the call itself, while the mount waits
  // as a blocking job.
  const auto packets = receiver.take();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], orvanta::backup::wakeOnLanPacket({0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(lastStatus(), "Sent wake signal to the backup drive…");
  runAllJobs();
  ASSERT_EQ(mounter.calls.size(), 1u);
  EXPECT_EQ(mounter.calls[0].url, "smb://nas/Photo%20Shoots");
  EXPECT_FALSE(mounter.calls[0].canAsk) << "no window";
  EXPECT_EQ(lastStatus(), "Backup drive reconnected — resuming backups.");
  EXPECT_EQ(statuses.back().second, "good");

  // Within 60 s nothing happens again; forced, it does.
  clock.advance(59);
  make().attemptBackupDriveRecoveryForLeg(*b1, false);
  EXPECT_TRUE(receiver.take().empty());
  EXPECT_TRUE(blocking.empty());
  // 59 + 1 = 60 s after the first attempt, so the limit itself already counts as passed.
  clock.advance(1);
  make().attemptBackupDriveRecoveryForLeg(*b1, false);
  EXPECT_EQ(receiver.take().size(), 1u);
  runAllJobs();
  EXPECT_EQ(mounter.calls.size(), 1u) << "the folder is there: no mount, the leg steps";
}

TEST_F(ShareRecovery, AShareThatMountsWithoutTheFolderHasNotReconnected) {
  // Neither a MAC nor a host is stored, so recovery has the URL alone to work with.
  storeShare("smb://nas/Photos", "", "");
  QDir(b1->dir).removeRecursively();
  // Status 0 with a mount path, but makesFolder stays empty: the mount succeeds and the leg's
  // folder is still missing. Success is judged by the folder, not by the status.
  mounter.result = {0, "/run/user/1000/gvfs/smb-share:server=nas,share=photos"};
  make().attemptBackupDriveRecoveryForLeg(*b1, false);
  runAllJobs();
  ASSERT_EQ(mounter.calls.size(), 1u);
  for (const auto& st : statuses) EXPECT_THAT(st.first.toStdString(), Not(HasSubstr("reconnected")));
  EXPECT_TRUE(receiver.take().empty()) << "no MAC, no packet";
}

TEST_F(ShareRecovery, BadStoredValuesGiveNoMountAndNoOffer) {
  b1->offline = true;
  b1->offlineReason = "Drive not found";
  // One scheme that is not accepted, then three URLs without a host: nothing after the slashes, an
  // empty host before the path, and an empty user before an empty host.
  for (const char* url : {"nfs://nas/x", "smb://", "smb:///x", "afp://@/x"}) {
    storeShare(url, "not a mac");
    EXPECT_FALSE(make().legOffersReconnect(b1)) << url;
    make().attemptBackupDriveRecoveryForLeg(*b1, true);
    runAllJobs();
  }
  EXPECT_TRUE(mounter.calls.empty());
  EXPECT_TRUE(receiver.take().empty()) << "a MAC that does not parse sends nothing";
  storeShare("smb://nas/Photos");
  EXPECT_TRUE(make().legOffersReconnect(b1));
  // The URL is good now, so the reason alone decides: a full drive would still be full after a
  // reconnect.
  b1->offlineReason = "Drive full";
  EXPECT_FALSE(make().legOffersReconnect(b1)) << "no reconnect for a full drive";
  // "Wake & Reconnect Drive" then runs the forced silent recovery for it.
  QDir(b1->dir).removeRecursively();
  // The menu command does not depend on the offer: it mounts although legOffersReconnect() has
  // just said no, and without an answerer.
  make().wakeAndReconnectBackup();
  runAllJobs();
  ASSERT_EQ(mounter.calls.size(), 1u);
  EXPECT_FALSE(mounter.calls[0].canAsk);
  EXPECT_FALSE(make().legOffersReconnect(nullptr));
}

TEST_F(ShareRecovery, EveryOutcomeOfTheOperatorsReconnect) {
  // One row per result of the mount, with all that the operator, the card and the log show for it.
  // A status of 0 or EEXIST means the share is mounted, and then the folder decides between
  // success and "Folder not found".
  struct Case {
    const char* name;
    int status;
    bool makesFolder;
    // Empty means no stored host. The sentence then says "the NAS", although the URL does name a
    // host.
    const char* host;
    // @DIR@ is replaced by the leg's folder in the loop, as that lies in a temporary directory.
    const char* sentence;
    const char* kind;
    // Empty where the leg gets no mount problem: after success, and for an error without a class
    // of its own, such as EIO, which is reported by its number 5.
    const char* problem;
    const char* logWord;
  } cases[] = {
      {"back", 0, true, "nas", "Backup drive reconnected — resuming backups.", "good", "", "connected"},
      {"folder elsewhere", 0, false, "nas",
       "Connected to nas, but the backup folder is not at @DIR@. If the share came back under another name, choose the "
       "folder again from the Backup menu.",
       "error", "Folder not found", "mounted, folder not at its saved path"},
      {"already mounted", EEXIST, false, "",
       "Connected to the NAS, but the backup folder is not at @DIR@. If the share "
       "came back under another name, choose the folder again from the Backup menu.",
       "error", "Folder not found", "mounted, folder not at its saved path"},
      {"cancelled", ECANCELED, false, "nas",
       "Login cancelled — the backup drive is still disconnected. Photos stay queued.", "neutral", "Login needed",
       "login cancelled"},
      {"refused", EACCES, false, "", "The NAS did not accept that name and password. Click reconnect to try again.",
       "error", "Login needed", "login refused"},
      {"unreachable", EHOSTUNREACH, false, "nas",
       "Could not reach nas. Check it is switched on and this computer is on its network, then click reconnect again.",
       "error", "NAS not reachable", "NAS not reachable"},
      {"no share", ENOENT, false, "", "The NAS answered, but the shared folder for backup is not on it any more.",
       "error", "Share not found", "share not found"},
      {"other", EIO, false, "nas", "Could not reconnect the backup drive (error 5). Photos stay queued.", "error", "",
       "failed"},
  };
  for (const auto& c : cases) {
    // Each row gets a new facet. Its waiting jobs are cleared with it, since they belong to the
    // facet that is gone, and activeLeg() then builds the next one and makes the folder again,
    // which is why the removal follows it.
    facet.reset();
    blocking.clear();
    mounter = FakeMounter();
    b1 = &activeLeg(1, "nas/Event");
    QDir(b1->dir).removeRecursively();
    b1->offline = true;
    b1->offlineReason = "Drive not found";
    storeShare("smb://nas/Photos", "", c.host);
    // The preferences outlive the facet, so the host of an earlier row is still stored, and
    // storeShare() skips an empty one.
    if (!*c.host) prefs->removeObjectForKey("OrvantaBackupHost");
    mounter.result = {c.status, c.status == 0 || c.status == EEXIST ? "/mnt/nas" : ""};
    // Set in the first row alone; elsewhere the folder stays missing after the mount.
    if (c.makesFolder) mounter.makesFolder = b1->dir.toStdString();
    make().backupReconnectClicked(1);
    EXPECT_TRUE(b1->reconnecting) << c.name;
    EXPECT_EQ(lastStatus(), "Reconnecting the backup drive… if Orvanta Tether asks, log in to the NAS.") << c.name;
    runAllJobs();
    clock.runReady();
    ASSERT_EQ(mounter.calls.size(), 1u) << c.name;
    EXPECT_TRUE(mounter.calls[0].canAsk) << c.name;
    EXPECT_FALSE(b1->reconnecting) << c.name;
    QString sentence = c.sentence;
    sentence.replace("@DIR@", b1->dir);
    EXPECT_EQ(lastStatus(), sentence) << c.name;
    EXPECT_EQ(statuses.back().second, c.kind) << c.name;
    EXPECT_EQ(b1->mountProblem, c.problem) << c.name;
    if (*c.problem) {
      EXPECT_EQ(b1->mountProblemDetail, sentence) << c.name;
      EXPECT_EQ(b1->offlineReason, c.problem) << c.name << ": the card shows the new reason";
    }
    EXPECT_THAT(fieldLog(), HasSubstr(std::string("Backup: reconnect ended — ") + c.logWord)) << c.name;
  }
}

TEST_F(ShareRecovery, TheLogInIsOursAndAClosedSheetCancels) {
  storeShare();
  QDir(b1->dir).removeRecursively();
  b1->dirState = 3;
  // The fake mounter puts one question to the answerer, which leads through the askLogin hook to
  // loginAnswer.
  mounter.asks = true;
  mounter.makesFolder = b1->dir.toStdString();
  loginAnswer = orvanta::netfs::Login{"anna", "", "s3cret"};
  make().reconnectBackupLegWithLogin(*b1);
  runAllJobs();
  ASSERT_EQ(loginQuestions.size(), 1u);
  EXPECT_TRUE(loginQuestions[0].needsUser);
  ASSERT_TRUE(mounter.answered);
  EXPECT_EQ(mounter.answered->user, "anna");
  EXPECT_EQ(lastStatus(), "Backup drive reconnected — resuming backups.");
  // The password is handed to the mounter and must stay in memory: neither the log nor the
  // preferences, read back from the disk, may hold it.
  EXPECT_THAT(fieldLog(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(prefs->filePath().toStdString(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(backup_test::readFile(prefs->filePath().toStdString()), Not(HasSubstr("s3cret")));

  // Closed without an answer: class 2.
  QDir(b1->dir).removeRecursively();
  // With no answer the hook returns nullopt, and the mounter ends with ECANCELED before it gets as
  // far as a mount.
  loginAnswer.reset();
  mounter.makesFolder.clear();
  make().reconnectBackupLegWithLogin(*b1);
  runAllJobs();
  EXPECT_EQ(lastStatus(), "Login cancelled — the backup drive is still disconnected. Photos stay queued.");
  EXPECT_EQ(b1->mountProblem, "Login needed");
}

TEST_F(ShareRecovery, AReconnectThatWaitsForTheOperatorLetsTheCardGoAfterFiveMinutes) {
  storeShare("smb://nas/Photos", "0:11:32:a:b:c");
  b1->offline = true;
  // The job stays in the blocking list, which plays a log-in window left open.
  make().reconnectBackupLegWithLogin(*b1);
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: reconnect asked for (nas, wake signal sent)"));
  EXPECT_EQ(receiver.take().size(), 1u);
  make().reconnectBackupLegWithLogin(*b1);
  EXPECT_EQ(blocking.size(), 1u) << "one reconnect per leg at a time";
  const long gen = b1->reconnectGen;
  // The card is held for 300 s: still at 299, let go one second later, while the job is still
  // waiting.
  clock.advance(299);
  EXPECT_TRUE(b1->reconnecting);
  clock.advance(1);
  EXPECT_FALSE(b1->reconnecting);
  // The log-in is answered at last: the outcome is still reported.
  QDir(b1->dir).removeRecursively();
  // Takes effect although the reconnect began long ago, because the mounter reads its result when
  // the job runs.
  mounter.result = {ECANCELED, ""};
  runAllJobs();
  EXPECT_EQ(lastStatus(), "Login cancelled — the backup drive is still disconnected. Photos stay queued.");
  // Letting the card go starts no new reconnect, so the number is unchanged and the late outcome
  // still belongs to the latest one.
  EXPECT_EQ(b1->reconnectGen, gen);
}

TEST_F(ShareRecovery, AnOutcomeForAnEarlierFolderOnlyRefreshesTheCards) {
  storeShare();
  b1->offline = true;
  make().reconnectBackupLegWithLogin(*b1);
  // The leg moves to another folder while the job for the old one waits. The outcome then says
  // nothing about the leg as it is now, so it is logged but sets no mount problem.
  b1->dir = base + "/Elsewhere";
  // Counted after the click, which puts its own line on the status.
  const auto before = statuses.size();
  runAllJobs();
  EXPECT_EQ(statuses.size(), before) << "the status line is left alone";
  EXPECT_THAT(fieldLog(), HasSubstr("Backup: reconnect ended"));
  EXPECT_TRUE(b1->mountProblem.isEmpty());
}

TEST_F(ShareRecovery, AFailedCopyToAMissingFolderGivesOneNoticeAndOneWakeAMinute) {
  storeShare("smb://nas/Photos", "0:11:32:a:b:c");
  QDir(b1->dir).removeRecursively();
  defaultCopy = {1, "No such file or directory", 0};
  // The facet sees a folder move in flight while the three photos are saved; the queue is started
  // by hand once that is over.
  folderMoves = 1;
  for (int i = 1; i <= 3; ++i) make().backupSavedFile(photo(QStringLiteral("A/A_%1.JPG").arg(i)));
  folderMoves = 0;
  make().processBackupQueueForLeg(*b1);
  // Copy, then the recovery job (its mount fails), three times.
  for (int round = 0; round < 3; ++round) {
    runAllJobs();
    // The rounds run their jobs at 0, 20 and 40 s, inside one minute. The last advance reaches 60
    // s without running a blocking job, so a second signal cannot have been sent when the packets
    // are counted.
    clock.advance(20);
  }
  int notices = 0;
  for (const auto& st : statuses) notices += st.first.startsWith("Backup folder unavailable") ? 1 : 0;
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(receiver.take().size(), 1u) << "one wake signal within the minute";
  // Now at 80 s, past the minute, so the next failed copy may send a signal again.
  clock.advance(20);
  runAllJobs();
  EXPECT_EQ(receiver.take().size(), 1u) << "and the next after it";
}

}  // namespace
