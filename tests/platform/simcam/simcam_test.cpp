// The simulated camera: its control folder and tool, and the SDK behaviour of
// the library, loaded the way the worker loads it.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "platform/runloop/runloop.h"
#include "platform/simcam/control.h"
#include "sandbox_home.h"
#include "platform/eds/orvanta_eds.h"

using namespace orvanta::test;
namespace sc = orvanta::simcam;

namespace {

struct Sdk {
  void* lib = nullptr;
#define FIELD(name, params) name##_fn name = nullptr;
  ORVANTA_EDS_ENTRY_POINTS(FIELD)
#undef FIELD
  explicit Sdk(const std::string& path = simcamLibrary()) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
#define RESOLVE(name, params) name = reinterpret_cast<name##_fn>(dlsym(lib, #name));
    ORVANTA_EDS_ENTRY_POINTS(RESOLVE)
#undef RESOLVE
  }
  ~Sdk() {
    if (lib) dlclose(lib);
  }
  void* camera() {
    void* list = nullptr;
    EXPECT_EQ(EdsGetCameraList(&list), 0u);
    void* cam = nullptr;
    EXPECT_EQ(EdsGetChildAtIndex(list, 0, &cam), 0u);
    EXPECT_EQ(EdsRelease(list), 0u);
    return cam;
  }
};

std::string trace() { return readText(simcamDir() + "/trace.log"); }

struct Seen {
  std::vector<uint32_t> events;
  std::vector<std::thread::id> threads;
  Sdk* sdk = nullptr;
  bool nested_pump = false;
};

EdsError onObject(uint32_t event, EdsBaseRef obj, void* ctx) {
  auto* s = static_cast<Seen*>(ctx);
  s->events.push_back(event);
  s->threads.push_back(std::this_thread::get_id());
  if (s->nested_pump) {
    s->nested_pump = false;
    s->sdk->EdsGetEvent();
  }
  if (obj) s->sdk->EdsRelease(obj);
  return 0;
}

EdsError onState(uint32_t event, uint32_t, void* ctx) {
  static_cast<Seen*>(ctx)->events.push_back(event);
  return 0;
}

int added_calls = 0;
EdsError onAdded(void*) {
  ++added_calls;
  return 0;
}

// Waits for the camera thread to have run the command file (it polls every 20 ms).
bool command(const std::string& line) {
  std::string name = sc::submitCommand(simcamDir(), line + "\n", "test");
  for (int i = 0; i < 500; ++i) {
    if (::access((simcamDir() + "/done/" + name).c_str(), F_OK) == 0)
      return readText(simcamDir() + "/done/" + name).find("# result: ok") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(SimcamControl, ValuesRoundTripThroughTheEscaping) {
  for (std::string v : {"A|B.JPG", "a b\tc", "x=y", "100%", "line\nfeed", "\xC3\xA9t\xC3\xA9", "#hash"}) {
    std::string e = sc::escapeValue(v);
    EXPECT_EQ(e.find_first_of(" \t\n|="), std::string::npos) << e;
    EXPECT_EQ(sc::unescapeValue(e), v);
  }
}

TEST(SimcamControl, CommandFilesParseVerbsWordsAndArguments) {
  auto cmds = sc::parseCommandFile("# a comment\nshoot file=A%7CB.JPG count=2\n\nbusy EdsOpenSession 3 code=0xC0 # why\n");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].verb, "shoot");
  EXPECT_EQ(cmds[0].args.at("file"), "A|B.JPG");
  EXPECT_EQ(cmds[0].args.at("count"), "2");
  EXPECT_EQ(cmds[1].verb, "busy");
  EXPECT_EQ(cmds[1].words, (std::vector<std::string>{"EdsOpenSession", "3"}));
  EXPECT_EQ(cmds[1].args.at("code"), "0xC0");
}

TEST(SimcamControl, FolderIsPrivateAndNeverASymlink) {
  std::string dir = makeTempDir("ctl") + "/cam";
  EXPECT_EQ(sc::ensureControlDir(dir), "");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string link = dir + "-link";
  ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_NE(sc::ensureControlDir(link), "");
}

TEST(SimcamTool, OfflineCommandsChangeTheCameraAndItsUsbLine) {
  EXPECT_TRUE(simcam("attach"));
  EXPECT_NE(readText(simcamDir() + "/usb").find("04a9:"), std::string::npos);
  EXPECT_TRUE(simcam("detach"));
  EXPECT_EQ(::access((simcamDir() + "/usb").c_str(), F_OK), -1);
  EXPECT_EQ(simcamStatus("attached"), "0");
  auto r = runProgram(simcamTool(), {"frobnicate"});
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0], "error unknown command: frobnicate");
  // Every processed command file lands in done/ with its result.
  EXPECT_EQ(::access((simcamDir() + "/inbox").c_str(), F_OK), 0);
  EXPECT_TRUE(sc::pendingCommandFiles(simcamDir()).empty());
}

TEST(SimcamSdk, CallsBeforeInitialisationFail) {
  Sdk sdk;
  ASSERT_TRUE(sdk.lib);
  void* list = nullptr;
  EXPECT_EQ(sdk.EdsGetCameraList(&list), 0xE001u);
  EXPECT_EQ(sdk.EdsGetEvent(), 0xE001u);
  EXPECT_EQ(sdk.EdsTerminateSDK(), 0xE001u);
}

TEST(SimcamSdk, CameraListAndChildCounts) {
  ASSERT_TRUE(simcam("slots 2"));
  ASSERT_TRUE(simcam("card slot=2 none"));
  ASSERT_TRUE(simcam("list_empty 2"));
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  EXPECT_EQ(sdk.EdsInitializeSDK(), 0u);  // a second call is harmless
  for (uint32_t expected : {0u, 0u, 1u}) {
    void* list = nullptr;
    ASSERT_EQ(sdk.EdsGetCameraList(&list), 0u);
    uint32_t n = 99;
    EXPECT_EQ(sdk.EdsGetChildCount(list, &n), 0u);
    EXPECT_EQ(n, expected);
    void* cam = nullptr;
    EXPECT_EQ(sdk.EdsGetChildAtIndex(list, 0, &cam), expected ? 0u : 0xE003u);
    if (cam) {
      uint32_t vols = 0;
      EXPECT_EQ(sdk.EdsGetChildCount(cam, &vols), 0u);
      EXPECT_EQ(vols, 2u);
      void* vol = nullptr;
      ASSERT_EQ(sdk.EdsGetChildAtIndex(cam, 1, &vol), 0u);
      EdsVolumeInfo info{};
      EXPECT_EQ(sdk.EdsGetVolumeInfo(vol, &info), 0u);
      EXPECT_EQ(info.storageType, 0u);
      EXPECT_EQ(info.maxCapacity, 0u);
      EXPECT_EQ(sdk.EdsRelease(vol), 0u);
      EXPECT_EQ(sdk.EdsGetChildAtIndex(cam, 2, &vol), 0xE003u);
      EXPECT_EQ(sdk.EdsRelease(cam), 0u);
    }
    EXPECT_EQ(sdk.EdsRelease(list), 0u);
  }
  EXPECT_EQ(sdk.EdsTerminateSDK(), 0u);
  EXPECT_EQ(trace().find("VIOLATION"), std::string::npos);
  EXPECT_EQ(trace().find("LEAK"), std::string::npos);
}

TEST(SimcamSdk, EmptySlotsVanishWithTheNoVolumeStyle) {
  ASSERT_TRUE(simcam("slots 2"));
  ASSERT_TRUE(simcam("card slot=1 none"));
  ASSERT_TRUE(simcam("set no_card_style=no_volume"));
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  uint32_t vols = 9;
  EXPECT_EQ(sdk.EdsGetChildCount(cam, &vols), 0u);
  EXPECT_EQ(vols, 1u);
  sdk.EdsRelease(cam);
  sdk.EdsTerminateSDK();
}

TEST(SimcamSdk, EdsGetEventDispatchesOnTheCallingThreadOnly) {
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  Seen seen;
  seen.sdk = &sdk;
  ASSERT_EQ(sdk.EdsSetObjectEventHandler(cam, 0x200, onObject, &seen), 0u);
  EXPECT_EQ(sdk.EdsSetObjectEventHandler(cam, 0x201, onObject, &seen), 0xE003u);
  ASSERT_TRUE(command("event object 0x20B with=volume\nevent object 0x201 with=volume"));
  // Nothing is delivered until someone pumps.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(sdk.EdsGetEvent(), 0u);
  EXPECT_EQ(seen.events, (std::vector<uint32_t>{0x20B, 0x201}));
  for (auto& t : seen.threads) EXPECT_EQ(t, std::this_thread::get_id());
  // A handler may pump again; the nested call delivers later events.
  seen.events.clear();
  seen.nested_pump = true;
  ASSERT_TRUE(command("event object 0x202 with=null\nevent object 0x203 with=null"));
  sdk.EdsGetEvent();
  EXPECT_EQ(seen.events, (std::vector<uint32_t>{0x202, 0x203}));
  sdk.EdsRelease(cam);
  EXPECT_EQ(sdk.EdsTerminateSDK(), 0u);
  EXPECT_EQ(trace().find("VIOLATION"), std::string::npos);
}

TEST(SimcamSdk, TheRunLoopSourceDeliversOneEventPerRun) {
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  Seen seen;
  seen.sdk = &sdk;
  ASSERT_EQ(sdk.EdsSetObjectEventHandler(cam, 0x200, onObject, &seen), 0u);
  ASSERT_TRUE(command("event object 0x202\nevent object 0x203"));
  EXPECT_EQ(orvanta_runloop_run(2.0, 1), ORVANTA_RL_HANDLED_SOURCE);
  EXPECT_EQ(seen.events, (std::vector<uint32_t>{0x202}));
  EXPECT_EQ(orvanta_runloop_run(2.0, 1), ORVANTA_RL_HANDLED_SOURCE);
  EXPECT_EQ(seen.events, (std::vector<uint32_t>{0x202, 0x203}));
  EXPECT_EQ(orvanta_runloop_run(0.05, 1), ORVANTA_RL_TIMED_OUT);
  sdk.EdsRelease(cam);
  sdk.EdsTerminateSDK();
  // After the terminate the loop has no source left.
  EXPECT_EQ(orvanta_runloop_run(0.05, 1), ORVANTA_RL_FINISHED);
}

TEST(SimcamSdk, DetachAndAttachReachTheirHandlers) {
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  added_calls = 0;
  ASSERT_EQ(sdk.EdsSetCameraAddedHandler(onAdded, nullptr), 0u);
  void* cam = sdk.camera();
  Seen seen;
  ASSERT_EQ(sdk.EdsSetCameraStateEventHandler(cam, 0x300, onState, &seen), 0u);
  ASSERT_EQ(sdk.EdsOpenSession(cam), 0u);
  ASSERT_TRUE(command("detach"));
  sdk.EdsGetEvent();
  EXPECT_EQ(seen.events, (std::vector<uint32_t>{0x301}));
  uint32_t shots = 0;
  EXPECT_EQ(sdk.EdsGetPropertyData(cam, 0x40A, 0, 4, &shots), 0xE005u);
  ASSERT_TRUE(command("attach"));
  sdk.EdsGetEvent();
  EXPECT_EQ(added_calls, 1);
  sdk.EdsRelease(cam);
  EXPECT_EQ(sdk.EdsTerminateSDK(), 0u);
}

TEST(SimcamSdk, ReferenceFaultsAreRecorded) {
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  EXPECT_EQ(sdk.EdsRelease(cam), 0u);
  EXPECT_EQ(sdk.EdsRelease(cam), 0xE002u);  // double release
  uint32_t n;
  EXPECT_EQ(sdk.EdsGetChildCount(cam, &n), 0xE002u);  // use after release
  EXPECT_EQ(sdk.EdsRelease(reinterpret_cast<void*>(0x1234)), 0xE002u);
  void* leaked = sdk.camera();
  (void)leaked;
  std::thread([&] {
    void* list = nullptr;
    sdk.EdsGetCameraList(&list);
    sdk.EdsRelease(list);
  }).join();
  EXPECT_EQ(sdk.EdsTerminateSDK(), 0u);
  std::string t = trace();
  EXPECT_NE(t.find("VIOLATION double release"), std::string::npos);
  EXPECT_NE(t.find("VIOLATION EdsGetChildCount on released ref"), std::string::npos);
  EXPECT_NE(t.find("VIOLATION EdsRelease of unknown ref"), std::string::npos);
  EXPECT_NE(t.find("VIOLATION call from another thread: EdsGetCameraList"), std::string::npos);
  EXPECT_NE(t.find("LEAK camera"), std::string::npos);
}

TEST(SimcamSdk, StrictModeAbortsOnADoubleRelease) {
  // A forked child shares this test's sandbox, which the parent cleans up.
  pid_t child = fork();
  if (child == 0) {
    setenv("ORVANTA_SIMCAM_STRICT", "1", 1);
    Sdk sdk;
    sdk.EdsInitializeSDK();
    void* cam = sdk.camera();
    sdk.EdsRelease(cam);
    sdk.EdsRelease(cam);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  EXPECT_NE(trace().find("VIOLATION double release"), std::string::npos);
}

TEST(SimcamSdk, UnloadingWithoutTerminateStopsTheCameraThread) {
  {
    Sdk sdk;
    ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
    void* cam = sdk.camera();
    sdk.EdsRelease(cam);
  }  // dlclose while the camera thread runs
  // The camera is free again: a new load becomes its owner.
  Sdk again;
  ASSERT_EQ(again.EdsInitializeSDK(), 0u);
  ASSERT_TRUE(command("status"));
  EXPECT_EQ(simcamStatus("owner_pid"), std::to_string(::getpid()));
  again.EdsTerminateSDK();
}

TEST(SimcamSdk, ClaimAndAnotherSessionHolderGiveDeviceInUse) {
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  ASSERT_TRUE(command("claim on"));
  EXPECT_EQ(sdk.EdsOpenSession(cam), 0xC0u);
  ASSERT_TRUE(command("claim off"));
  {
    sc::FileLock other;
    ASSERT_TRUE(other.acquire(simcamDir() + "/session.lock", false));
    // flock locks belong to the open file: this one is ours, so use a child.
    if (pid_t child = fork(); child == 0) {
      sc::FileLock held;
      _exit(held.acquire(simcamDir() + "/session.lock", false) ? 1 : 0);
    } else {
      int st = 0;
      waitpid(child, &st, 0);
      EXPECT_EQ(WEXITSTATUS(st), 0);
    }
    EXPECT_EQ(sdk.EdsOpenSession(cam), 0xC0u);
  }
  EXPECT_EQ(sdk.EdsOpenSession(cam), 0u);
  EXPECT_EQ(sdk.EdsCloseSession(cam), 0u);
  sdk.EdsRelease(cam);
  sdk.EdsTerminateSDK();
}

TEST(SimcamSdk, InjectedBusyAndFailResults) {
  ASSERT_TRUE(simcam("busy EdsOpenSession 2 code=0x2019"));
  ASSERT_TRUE(simcam("fail EdsGetPropertyData 0x00000077 skip=1"));
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  EXPECT_EQ(sdk.EdsOpenSession(cam), 0x2019u);
  EXPECT_EQ(sdk.EdsOpenSession(cam), 0x2019u);
  EXPECT_EQ(sdk.EdsOpenSession(cam), 0u);
  uint32_t v = 0;
  EXPECT_EQ(sdk.EdsGetPropertyData(cam, 0x100, 0, 4, &v), 0u);
  EXPECT_EQ(v, 0x0013FF0Fu);
  EXPECT_EQ(sdk.EdsGetPropertyData(cam, 0x100, 0, 4, &v), 0x77u);
  EXPECT_EQ(sdk.EdsGetPropertyData(cam, 0x100, 0, 4, &v), 0u);
  sdk.EdsCloseSession(cam);
  sdk.EdsRelease(cam);
  sdk.EdsTerminateSDK();
}

TEST(SimcamSdk, ADelayBlocksOnlyTheCallerAndEndsEarlyOnRelease) {
  ASSERT_TRUE(simcam("delay EdsOpenSession 30"));
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  std::thread releaser([] { EXPECT_TRUE(simcam("release_delays")); });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sdk.EdsOpenSession(cam), 0u);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
  releaser.join();
  sdk.EdsCloseSession(cam);
  sdk.EdsRelease(cam);
  sdk.EdsTerminateSDK();
}

TEST(SimcamTool, OfflineShotsWaitAsPendingFramesOrGoToTheCard) {
  ASSERT_TRUE(simcam("shoot count=2"));
  EXPECT_EQ(simcamStatus("frames_card"), "2");
  EXPECT_EQ(simcamStatus("frames_pending"), "0");
  EXPECT_NE(readText(simcamDir() + "/card1/DCIM/100CANON/IMG_0002.JPG").find("JFIF"), std::string::npos);
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("shoot"));
  EXPECT_EQ(simcamStatus("frames_pending"), "1");
  // A file dropped into dropbox/ is shot with its bytes.
  std::string dropped = simcamDir() + "/dropbox/mine.jpg";
  { std::ofstream(dropped, std::ios::binary) << "my bytes"; }
  ASSERT_TRUE(simcam("status"));
  EXPECT_EQ(::access(dropped.c_str(), F_OK), -1);
  EXPECT_EQ(simcamStatus("frames_pending"), "2");
  EXPECT_TRUE(simcam("reset"));
  EXPECT_EQ(simcamStatus("frames_pending"), "0");
  EXPECT_EQ(simcamStatus("frames_card"), "0");
}

TEST(SimcamTool, TraceCanBeReadFromAPointInTime) {
  ASSERT_TRUE(simcam("attach"));
  {
    Sdk sdk;
    ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
    sdk.EdsTerminateSDK();
  }
  auto all = runProgram(simcamTool(), {"trace"});
  EXPECT_EQ(all.status, 0);
  EXPECT_FALSE(all.lines.empty());
  auto none = runProgram(simcamTool(), {"trace", "--since", "99999999"});
  EXPECT_TRUE(none.lines.empty());
}

// A frame the camera holds keeps the bytes it was shot with: a burst reads
// its source once, a later shot reads it again, and a later frame whose card
// copy takes the same name leaves the earlier frame's bytes alone.
TEST(SimcamSdk, HeldFramesKeepTheBytesTheyWereShotWith) {
  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);  // this process runs the commands
  ASSERT_TRUE(command("set replay_card_frames=1"));
  const std::string source = simcamDir() + "/../source.jpg";
  auto frameBytes = [] {
    std::multiset<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(simcamDir() + "/frames"))
      if (e.path().extension() == ".bin") out.insert(readText(e.path().string()));
    return out;
  };
  { std::ofstream(source, std::ios::binary) << "first bytes"; }
  ASSERT_TRUE(command("shoot jpeg=" + sc::escapeValue(source) + " file=SAME.JPG count=2"));
  ASSERT_TRUE(command("sync"));
  { std::ofstream(source, std::ios::binary) << "other bytes"; }  // the same size
  ASSERT_TRUE(command("shoot jpeg=" + sc::escapeValue(source) + " file=SAME.JPG"));
  EXPECT_EQ(frameBytes(), (std::multiset<std::string>{"first bytes", "first bytes", "other bytes"}));
  EXPECT_EQ(readText(simcamDir() + "/card1/DCIM/100CANON/SAME.JPG"), "other bytes");
  ASSERT_TRUE(command("card remove"));
  EXPECT_EQ(frameBytes(), (std::multiset<std::string>{"first bytes", "first bytes", "other bytes"}));
  sdk.EdsTerminateSDK();
}

namespace {
// The command file the control tool wrote last, by its name in done/.
std::string lastDoneName() {
  std::string last;
  if (DIR* d = ::opendir((simcamDir() + "/done").c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string n = e->d_name; n.size() > 4 && n > last) last = n;
    ::closedir(d);
  }
  return last;
}
// Leaves a command file as an owner killed while running it leaves it:
// claimed, with no result, and the state last saved naming how many of its
// lines had started.
void leaveClaimed(const std::string& name, const std::string& text, int started, const std::string& marked = {}) {
  ::unlink((simcamDir() + "/done/" + name).c_str());
  ASSERT_TRUE(sc::writeFileAtomic(simcamDir() + "/inbox/" + sc::kClaimedCommandPrefix + name, text));
  std::istringstream in(readText(simcamDir() + "/state"));
  std::string state;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("cmd_", 0) != 0) state += line + "\n";
  state += "cmd_file=" + (marked.empty() ? name : marked) + "\ncmd_lines_started=" + std::to_string(started) + "\n";
  ASSERT_TRUE(sc::writeFileAtomic(simcamDir() + "/state", state));
}
}  // namespace

// The owner running a command file is killed; the next owner (here the tool,
// the camera being offline) finishes the file without taking a shot twice.
TEST(SimcamTool, AShotIsTakenAtMostOnceWhenItsOwnerIsKilledMidCommand) {
  // Killed after the shot reached the state: it is not taken again.
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_EQ(simcamStatus("frames_card"), "1");
  const std::string first = lastDoneName();
  leaveClaimed(first, "shoot\n", 1);
  ASSERT_TRUE(simcam("status"));
  EXPECT_EQ(simcamStatus("frames_card"), "1");
  EXPECT_NE(readText(simcamDir() + "/done/" + first).find("# result: ok"), std::string::npos);

  // Killed after the first of two lines: only the second runs.
  leaveClaimed(first, "shoot\nshoot\n", 1);
  ASSERT_TRUE(simcam("status"));
  EXPECT_EQ(simcamStatus("frames_card"), "2");

  // Killed before the shot was saved (the state names an earlier file): it
  // is taken now, once.
  leaveClaimed("00000000000000000001-test.cmd", "shoot\n", 1, first);
  ASSERT_TRUE(simcam("status"));
  EXPECT_EQ(simcamStatus("frames_card"), "3");
  EXPECT_TRUE(sc::claimedCommandFiles(simcamDir()).empty());

  // A pending frame written by a shot whose state never reached the disk is
  // no frame: the camera does not offer it.
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_EQ(simcamStatus("frames_pending"), "1");
  const std::string state = readText(simcamDir() + "/state");
  const size_t at = state.find("next_frame_id=");
  ASSERT_NE(at, std::string::npos);
  std::string earlier = state;
  earlier.replace(at, state.find('\n', at) - at, "next_frame_id=4");
  ASSERT_TRUE(sc::writeFileAtomic(simcamDir() + "/state", earlier));
  ASSERT_TRUE(simcam("status"));
  EXPECT_EQ(simcamStatus("frames_pending"), "0");
}

// A process that ends while its camera thread still runs commands: the
// library's own exit-time objects are gone before its unload hook stops the
// thread, and nothing the thread uses may be among them.
TEST(SimcamSdk, CommandsRunWhileTheProcessExits) {
  ASSERT_TRUE(simcam("status"));
  pid_t child = fork();
  if (child == 0) {
    // Registered before the library builds anything, so it runs after the
    // library's exit-time destructors and before its unload hook.
    std::atexit([] { _exit(command("status") && command("shoot") ? 0 : 3); });
    Sdk sdk;
    if (!sdk.lib || sdk.EdsInitializeSDK() != 0 || !command("status")) _exit(2);
    std::exit(0);
  }
  ASSERT_GT(child, 0);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// An owner killed while it let a frame go (the transfer completed or
// cancelled, the frame not yet dropped): the frame has nothing left to offer
// and is settled by the next owner, not left pending for ever.
TEST(SimcamTool, AFrameLetGoByAKilledOwnerIsSettled) {
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("shoot"));
  ASSERT_EQ(simcamStatus("frames_pending"), "1");
  const std::string meta = simcamDir() + "/frames/F1.meta";
  std::string text = readText(meta);
  const size_t at = text.find("file0_state=open");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 16, "file0_state=done");
  ASSERT_TRUE(sc::writeFileAtomic(meta, text));
  EXPECT_EQ(simcamStatus("frames_pending"), "0");
  EXPECT_EQ(simcamStatus("frames_delivered"), "1");
  EXPECT_EQ(::access(meta.c_str(), F_OK), -1);
}

// A new session opened while another process still owns the camera (a worker
// that has not let go yet): once this process owns it, the frames the camera
// holds are offered, as they are at an open.
TEST(SimcamSdk, HeldFramesAreOfferedOnceTheOpenSessionsProcessOwnsTheCamera) {
  ASSERT_TRUE(simcam("card none"));
  ASSERT_TRUE(simcam("shoot"));  // offline: the frame waits with the camera
  ASSERT_EQ(simcamStatus("frames_pending"), "1");

  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t owner = fork();
  if (owner == 0) {
    Sdk sdk;
    if (!sdk.lib || sdk.EdsInitializeSDK() != 0) _exit(2);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(3);
    sdk.EdsTerminateSDK();
    _exit(0);
  }
  ASSERT_GT(owner, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  Sdk sdk;
  ASSERT_EQ(sdk.EdsInitializeSDK(), 0u);
  void* cam = sdk.camera();
  Seen seen;
  seen.sdk = &sdk;
  ASSERT_EQ(sdk.EdsSetObjectEventHandler(cam, EDS_OBJECT_EVENT_ALL, onObject, &seen), 0u);
  ASSERT_EQ(sdk.EdsOpenSession(cam), 0u);
  for (int i = 0; i < 10; ++i) {
    sdk.EdsGetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen.events.empty()) << "offered by a process that does not own the camera";

  ASSERT_EQ(::write(go[1], &c, 1), 1);
  int st = 0;
  ASSERT_EQ(waitpid(owner, &st, 0), owner);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  for (int i = 0; i < 500 && seen.events.empty(); ++i) {
    sdk.EdsGetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen.events, std::vector<uint32_t>{EDS_OBJECT_DIR_ITEM_REQUEST_TRANSFER});
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  sdk.EdsCloseSession(cam);
  sdk.EdsRelease(cam);
  sdk.EdsTerminateSDK();
}
