#pragma once
// An online controller with its upload engine on a manual clock, signed in
// to the Orvanta Media double with album 7 chosen, over a real upload
// database and a target folder in the sandbox. The manual clock drives the
// 6 s tick, the engine's timers, its holds and the database's times; the
// network and the engine queue are real, so tests wait for their results.
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "online/db/db.h"
#include "online/engine/upload_engine.h"
#include "platform/dispatch/dispatch.h"
#include "sandbox_home.h"
#include "tests/online/account/controller_fixture.h"

namespace orvanta::test {

class EngineFixture : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // Files made now are "now" for the database's stable-age test.
    clock.setWallNow(double(std::time(nullptr)));
    target = makeTempDir("target");
    prefs().setString("OrvantaLastTargetDir", QString::fromStdString(target));
    // Pacing is tested on its own; here requests go out at once.
    prefs().setDouble("OrvantaControlPlaneRate", 1000);
    prefs().setDouble("OrvantaControlPlaneBurst", 1000);
  }

  void TearDown() override {
    // Requests the controller runs on the global queues (the 30 s handshake,
    // the account and storage) end before the process does, so none of them
    // still uses the HTTP layer while it is torn down at exit.
    if (controller)
      waitUntil([&] {
        return !controller->_handshakeInFlight && !controller->_accountFetchInFlight && !controller->_refreshInFlight;
      }, 5000);
    ControllerFixture::TearDown();
  }

  // Starts the controller with its engine; signed in and album 7 chosen
  // unless told otherwise.
  OrvantaOnlineController& startEngine(bool signedIn = true, const QString& album = "7") {
    if (signedIn) storeSignIn("tok-1", int64_t(clock.wallNow() + 86400));
    if (!album.isEmpty()) prefs().setString("OrvantaMediaAlbumId", album);
    OrvantaOnlineDeps d = deps();
    d.makeEngine = [this](OrvantaOnlineController& c) {
      OrvantaUploadEngine::Deps e;
      e.random = [this] { return static_cast<uint32_t>(rng()); };
      e.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::milliseconds(s > 0.002 ? 2 : 0)); };
      e.phaseObserver = phaseObserver;
      auto made = std::make_unique<OrvantaUploadEngine>(c, e);
      engine = made.get();
      return made;
    };
    controller = std::make_unique<OrvantaOnlineController>(d);
    controller->_launchHoldsStationLock = holdsStationLock;
    controller->start();
    auto& c = *controller;
    if (signedIn && !album.isEmpty()) {
      EXPECT_TRUE(waitUntil([&] { return c._selectedAlbumId == album && !c._accountFetchInFlight; }));
    }
    settle();
    return c;
  }

  // A photo file with its modification time `age` seconds before the clock's now.
  std::string photo(const std::string& relative, const std::string& bytes = "JPEGDATA", double age = 10) {
    const std::string path = target + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    const double when = clock.wallNow() - age;
    struct utimbuf t {
      static_cast<time_t>(when), static_cast<time_t>(when)
    };
    ::utime(path.c_str(), &t);
    return path;
  }

  // Runs the engine queue up to here (the test waits on the main thread,
  // letting main-thread hops run meanwhile).
  void drainEngine() {
    for (int i = 0; i < 3; ++i) {
      std::atomic<bool> done{false};
      controller->_engineQueue->async([&] { done = true; });
      ASSERT_TRUE(waitUntil([&] { return done.load(); }));
      settle(2);
    }
  }
  // One engine tick and its whole pass.
  void tick() {
    clock.advance(6);
    ASSERT_TRUE(waitUntil([&] { return !controller->_engineBusy; }));
    drainEngine();
  }
  // Reads the database on the engine queue.
  template <class F>
  auto onEngine(F f) {
    decltype(f(*controller->_db)) out{};
    controller->_engineQueue->sync([&] { out = f(*controller->_db); });
    return out;
  }
  std::vector<online::Db::AuditCapture> captures() {
    return onEngine([](online::Db& db) {
      std::vector<online::Db::AuditCapture> all;
      db.list_captures("prod", &all);
      return all;
    });
  }
  std::vector<std::string> capturedNames() {
    std::vector<std::string> names;
    for (const auto& c : captures()) names.push_back(c.final_path.substr(target.size() + 1));
    std::sort(names.begin(), names.end());
    return names;
  }
  // The queue row of the capture at a path.
  struct Row {
    std::string uuid, state, code, message, next;
    int retries = -1;
    std::string remote;
  };
  Row row(const std::string& path) {
    return onEngine([&](online::Db& db) {
      Row r;
      online::Stmt st(db.connection(),
                      "SELECT q.capture_uuid, q.state, IFNULL(q.last_error_code,''), IFNULL(q.last_error_msg,''),"
                      " IFNULL(q.next_attempt_at,''), q.retry_count, IFNULL(c.remote_asset_id,'')"
                      " FROM captures c JOIN upload_queue q ON q.capture_uuid = c.capture_uuid WHERE c.final_path = ?1;");
      st.bind(1, path);
      if (st.step_row()) {
        r.uuid = st.col_text(0);
        r.state = st.col_text(1);
        r.code = st.col_text(2);
        r.message = st.col_text(3);
        r.next = st.col_text(4);
        r.retries = static_cast<int>(st.col_int64(5));
        r.remote = st.col_text(6);
      }
      return r;
    });
  }
  // The end of an upload's lease as the database keeps it.
  std::string lease(const std::string& uuid) {
    return onEngine([&](online::Db& db) {
      online::Stmt st(db.connection(), "SELECT IFNULL(lease_expires_at,'') FROM upload_queue WHERE capture_uuid=?1;");
      st.bind(1, uuid);
      return st.step_row() ? st.col_text(0) : std::string();
    });
  }
  // The queue as text (failure messages).
  std::string queueDump() {
    return onEngine([](online::Db& db) {
      std::string out;
      online::Stmt st(db.connection(),
                      "SELECT q.capture_uuid, q.state, IFNULL(q.last_error_code,''), q.retry_count,"
                      " IFNULL(c.final_path,'(no capture)') FROM upload_queue q LEFT JOIN captures c"
                      " ON c.capture_uuid = q.capture_uuid ORDER BY q.id;");
      while (st.step_row())
        out += st.col_text(4) + " " + st.col_text(1) + " " + st.col_text(2) + " " + std::to_string(st.col_int64(3)) + "\n";
      return out;
    });
  }
  // Every recorded capture has its asset id.
  bool allComplete() {
    const auto all = captures();
    if (all.empty()) return false;
    for (const auto& cap : all)
      if (cap.state != "complete" || cap.remote_asset_id.empty()) return false;
    return true;
  }
  // Ticks until every recorded photo is complete, or gives up.
  bool uploadAll(int ticks = 10) {
    for (int i = 0; i < ticks; ++i) {
      tick();
      if (waitUntil([&] { return allComplete(); }, 3000)) return true;
    }
    return false;
  }
  int count(const std::string& method, const std::string& pathPattern) { return media.count(method, pathPattern); }
  // Runs code on the engine queue.
  void onQueue(std::function<void()> f) { controller->_engineQueue->sync(f); }
  int queueCount() {
    return onEngine([](online::Db& db) { return db.upload_queue_count("prod"); });
  }

  std::string target;
  // Whether the next start holds the station's single-instance lock, as the
  // application's launch does.
  bool holdsStationLock = false;
  OrvantaUploadEngine* engine = nullptr;
  std::function<void(const std::string&)> phaseObserver;
  std::mt19937 rng{1234};
};

}  // namespace orvanta::test
