/*
 * Runs the tether's connect command against the fixture's fake process table, worker and clock,
 * and checks which processes get a signal, what is logged and the exact line the worker receives.
 * The connect cases start a worker first, since the command is written to it. Reading commands()
 * also empties it, so each check sees only what was sent since the last read.
 */
#include <csignal>

#include "tether_fixture.h"

namespace {

using Cmds = std::vector<std::string>;

class ConnectCommand : public TetherTest {
 public:
  // A connect should end 501 to 503. The other two must survive: 504 is an unrelated gvfs daemon,
  // and 505 has no path and a name one letter longer than 501's, which a prefix match would hit.
  void daemons() {
    procs.procs[501] = {"/usr/libexec/gvfsd-gphoto2", "gvfsd-gphoto2"};
    procs.procs[502] = {"/usr/libexec/gvfs-gphoto2-volume-monitor", "gvfs-gphoto2-volume-monitor"};
    procs.procs[503] = {"/usr/libexec/gvfsd-mtp", "gvfsd-mtp"};
    procs.procs[504] = {"/usr/libexec/gvfsd-trash", "gvfsd-trash"};
    procs.procs[505] = {"", "gvfsd-gphoto2x"};
  }
  std::vector<int> terminated() const {
    std::vector<int> out;
    for (auto [pid, sig] : procs.sent)
      if (sig == SIGTERM) out.push_back(pid);
    return out;
  }
};

TEST_F(ConnectCommand, ClearsTheCameraDaemonsThenSendsConnect) {
  daemons();
  saveMode = "card";
  t->startWorkerIfNeeded();
  // Forgets any signal sent while the worker started, so the list below is the connect's own.
  procs.sent.clear();
  t->sendConnectCommandNow();
  EXPECT_EQ(terminated(), (std::vector<int>{501, 502, 503}));
  EXPECT_TRUE(logged("[Orvanta][SWAP] CONNECT sent (exp=0)"));
  EXPECT_TRUE(logged("[Orvanta][SWAP] system camera daemons cleared"));
  EXPECT_TRUE(t->_connectCommandInFlight);
  EXPECT_EQ(commands(), Cmds{"CONNECT|card|exp=0"});
}

TEST_F(ConnectCommand, ExperimentTwoLeavesTheDaemonsAlone) {
  daemons();
  t->setConnectExperimentFromMenu(2);
  t->startWorkerIfNeeded();
  procs.sent.clear();
  t->sendConnectCommand();
  // Checks the whole list rather than terminated(), so a signal other than SIGTERM fails too.
  EXPECT_TRUE(procs.sent.empty());
  EXPECT_TRUE(logged("[Orvanta][SWAP] exp2: leaving camera daemons alone"));
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=2"});
}

TEST_F(ConnectCommand, ExperimentMenu) {
  EXPECT_EQ(t->connectExperiment(), 0);
  t->setConnectExperimentFromMenu(4);
  EXPECT_EQ(prefs->integerForKey("OrvantaConnectExperiment"), 4);
  EXPECT_TRUE(logged("[Orvanta][SWAP] reconnect experiment set to 4 via Help menu"));
  EXPECT_EQ(lastStatus(),
            "Reconnect experiment 4 armed — it runs on the next camera reconnect. Export the log afterwards (Help ▸ "
            "Export Diagnostic Log…).");
  EXPECT_EQ(lastKind(), "neutral");
  for (long tag : {0, 1, 2, 3, 4}) EXPECT_EQ(t->connectExperimentItemChecked(tag), tag == 4) << tag;
  t->setConnectExperimentFromMenu(0);
  EXPECT_EQ(lastStatus(), "Reconnect experiment off — normal behaviour.");
}

TEST_F(ConnectCommand, TetheringProbeIsUnavailableSoTheConnectGoesOutAtOnce) {
  for (long e : {3L, 4L}) {
    SCOPED_TRACE(e);
    logs.clear();
    // A new tether for each pass; with the logs cleared as well, the count of one probe line below
    // covers this pass alone.
    make();
    t->setConnectExperimentFromMenu(e);
    t->startWorkerIfNeeded();
    feed("READY|OK");
    t->sendConnectCommand();
    EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] CONNECT deferred for the ImageCapture probe (exp=%ld)", e)));
    EXPECT_TRUE(logs.filter("[Orvanta][ICC] probe: unavailable at 0.00s — session open=0, items seen=0").size() == 1);
    EXPECT_EQ(commands(), Cmds{QString::asprintf("CONNECT|both|exp=%ld", e).toStdString()});
    // The probe outlives the CONNECT it let through and ends only with the camera's answer.
    ASSERT_TRUE(t->_iccProbe);
    feed("CONNECTED|OK");
    EXPECT_FALSE(t->_iccProbe);
    EXPECT_TRUE(logged("[Orvanta][ICC] probe finished (0 items seen in total)"));
  }
}

TEST_F(ConnectCommand, AProbeThatHandedOverDoesNotSwallowTheNextConnect) {
  t->setConnectExperimentFromMenu(3);
  t->startWorkerIfNeeded();
  feed("READY|OK");
  t->sendConnectCommand();
  // Drains the first CONNECT, so only the second can satisfy the last check.
  commands();
  feed("ERROR|EdsOpenSession failed: 0x00000002");
  clock.advance(0.5);
  t->sendConnectCommand();  // 0.5 s later, well within 25 s
  EXPECT_FALSE(logged("[Orvanta][SWAP] CONNECT already waiting on the ImageCapture probe — not restarting it"));
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=3"});
}

TEST_F(ConnectCommand, ForcedRestartFinishesTheProbe) {
  t->setConnectExperimentFromMenu(4);
  t->startWorkerIfNeeded();
  feed("READY|OK");
  t->sendConnectCommand();
  ASSERT_TRUE(t->_iccProbe);
  // No CONNECTED arrives here, so the restart itself has to end the probe.
  t->forceCameraReconnect();
  EXPECT_FALSE(t->_iccProbe);
}

}  // namespace
