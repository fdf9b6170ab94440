// Veriz Arad's road from the relay to the list: a "version" frame leaving the
// relay of the in-process Orvanta Media double, over the station's relay
// socket, judged (decide), taken in, the list reordered and saved, and the
// performer on stage selected (`_selectedRow` set); with 1 000 and 5 000 names
// in the list, the list followed. The online controller and the application
// controller run in this process, joined by their notifications as in the
// application.
//
// The road is timed from the frame's arrival at the station's socket (the
// double has written it whole), so the double's own work on the frame (its
// JSON of the whole order) stays out of it; from the double's change is
// printed beside it.
//
// Baseline, timed in each round beside the road: one saveGridToDisk of the
// same list. The last line holds the per-round ratio's median (x_save), once
// with the folders on a disk and once on a tmpfs (storage_lanes.h).
#include <QApplication>
#include <QCoreApplication>
#include <QItemSelectionModel>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "base/field_log.h"
#include "bench/support/rounds.h"
#include "bench/support/storage_lanes.h"
#include "bench/support/verdict.h"
#include "kit/table_view.h"
#include "child_wait.h"
#include "media_double.h"
#include "online/account/core/http.h"
#include "online/account/core/secret_store.h"
#include "online/account/core/tokens.h"
#include "online/account/online_controller.h"
#include "platform/netpath/network_path.h"
#include "platform/notifications/notification_center.h"
#include "platform/power/power.h"
#include "platform/preferences/preferences.h"
#include "tests/support/roomy_disk.h"
#include "tests/support/sandbox_home.h"

using Clock = std::chrono::steady_clock;
using orvanta::test::Json;

namespace {

std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    const std::size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

template <class Pred>
bool runUntil(Pred pred, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

void fail(const char* what) {
  orvanta_field_log_flush();
  std::fprintf(stderr, "bench_stage: %s; the field log:\n%s\n", what,
               orvanta::test::readText(orvanta_field_log_path()).c_str());
  std::exit(1);
}

struct Station {
  OrvantaAppDelegate& app;
  OrvantaOnlineController& online;
};

// When the double last wrote a socket message whole (its I/O thread).
std::atomic<int64_t> g_messageWrittenAt{0};

Clock::time_point messageWrittenAt() { return Clock::time_point(Clock::duration(g_messageWrittenAt.load())); }

void runScenario(orvanta::bench::Rounds& r, orvanta::test::MediaDouble& media, Station& st, int names, int rounds) {
  const std::string label = std::to_string(names) + " names";
  // The list: every name from the lineup, a few typed by hand among them.
  std::vector<std::string> uids;
  std::vector<OrvantaGridRow> rows;
  for (int i = 0; i < names; ++i) {
    if (i % 100 == 50) rows.push_back({"Walk-in " + std::to_string(i), "", "0", ""});
    uids.push_back("u" + std::to_string(i));
    rows.push_back({"Performer " + std::to_string(i), "", "0", "", "", uids.back()});
  }
  auto& list = st.app.list();
  list._listData._rows = rows;
  list._selectedRow = -1;
  st.app.shell().mainWindow()->applySearchFilter();
  auto selectedUid = [&]() -> std::string {
    const long s = list._selectedRow;
    const auto& all = list._listData._rows;
    return s >= 0 && s < long(all.size()) ? orvantaCell(all[size_t(s)], OrvantaGridColumn::UID) : std::string();
  };
  OrvantaMainWindow* window = st.app.shell().mainWindow();
  auto push = [&](int k, bool timed) {
    // A new running order (the next performer moved to the front) and who is on.
    std::vector<std::string> order = uids;
    std::rotate(order.begin(), order.begin() + (k % names), order.end());
    const std::string onNow = order[0];
    // The road ends where `_selectedRow` is set: the table's current row follows
    // it at once, before anything is drawn.
    std::optional<Clock::time_point> selectedAt;
    const QMetaObject::Connection watch =
        QObject::connect(window->_table->selectionModel(), &QItemSelectionModel::currentChanged, [&] {
          if (!selectedAt && selectedUid() == onNow) selectedAt = Clock::now();
        });
    const auto t0 = Clock::now();
    g_messageWrittenAt = 0;
    media.changeStage("101", Json{{"order", order}, {"onNow", onNow}});
    const bool selected = runUntil([&] { return selectedUid() == onNow; }, 20);
    QObject::disconnect(watch);
    if (!selected || !selectedAt) fail("the performer was not selected");
    if (g_messageWrittenAt == 0) fail("the double wrote no frame");
    if (!timed) return;
    r.add("frame to the performer selected, " + label,
          std::chrono::duration<double>(*selectedAt - messageWrittenAt()).count());
    r.add("  the double's change to the performer selected, " + label,
          std::chrono::duration<double>(*selectedAt - t0).count());
  };
  for (int i = 1; i <= 3; ++i) push(i, false);  // warm up
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const auto t0 = Clock::now();
    list.saveList();
    r.add("baseline: saveGridToDisk, " + label, std::chrono::duration<double>(Clock::now() - t0).count());
    push(4 + i, true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  return orvanta::bench::runStorageLanes(argv, [&](const std::string& lane, orvanta::bench::Verdict& v) {
    orvanta::test::enterSandboxHome();
    orvanta::test::pretendRoomyDisk();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("ORVANTA_AUTO_ANSWER_SHEETS", "1");
    QApplication qapp(argc, argv);

    orvanta::test::MediaDouble media;
    media.onSocketMessageWritten([] { g_messageWrittenAt = Clock::now().time_since_epoch().count(); });
    std::string error;
    if (!media.start(&error)) fail(error.c_str());
    orvanta::online::HttpSettings s;
    s.connect_to = splitCommas(media.connectTo());
    s.ca_file = media.caFile();
    orvanta::online::set_http_settings(s);
    setenv("ORVANTA_MEDIA_HOST", media.host().c_str(), 1);
    media.addAlbum(101, "Gala");
    media.acceptToken("tok-bench", "ref-bench");

    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
    prefs.setBool(QStringLiteral("OrvantaAutoConnectV2"), false);
    prefs.setString(QStringLiteral("OrvantaMediaAlbumId"), QStringLiteral("101"));
    prefs.setBool(QStringLiteral("OrvantaStageCallTurnedOn"), true);
    prefs.setBool(QStringLiteral("OrvantaFollowStageCall"), true);
    // The Event Data offer is not this benchmark's.
    prefs.setString(QStringLiteral("OrvantaEventDataNotNow-prod"), QStringLiteral("101"));

    media.setStage("101",
                   Json{{"order", Json::array()}, {"started", true}, {"caller", {{"name", "Mia"}, {"online", true}}}});
    auto secrets = std::make_shared<orvanta::online::MemorySecretStore>();
    const int64_t now = int64_t(std::time(nullptr));
    orvanta::online::Tokens tokens{"tok-bench", "ref-bench", 86400, now + 86400, "tether.upload"};
    secrets->write("com.orvanta.tether", "online-credentials-prod", orvanta::online::tokens_to_json(tokens), nullptr);

    OrvantaAppDelegate app;
    app.shell().installMainMenu();
    app.shell().eventMonitors().registerNotificationObservers();
    app.shell().buildUI();
    OrvantaOnlineDeps deps;
    deps.secrets = secrets;
    deps.makeNetworkPath = [] { return std::make_unique<orvanta::netpath::ManualNetworkPath>(); };
    deps.makeSleepWatch = [] { return std::make_unique<orvanta::power::ManualSleepWatch>(); };
    deps.keepAwake = std::make_shared<orvanta::power::CountingKeepAwake>();
    deps.openURL = [](const QString&) { return false; };
    OrvantaOnlineController online(deps);
    online.start();
    if (!runUntil([&] { return online._signedIn && online._selectedAlbumId == "101"; }, 20)) fail("not signed in");
    if (!runUntil([&] { return online._stageSocketOpen; }, 20)) fail("the relay socket did not open");
    Station station{app, online};

    orvanta::bench::Rounds r;
    for (int names : {1000, 5000}) runScenario(r, media, station, names, rounds);
    r.print();
    // Where fsync is free (tmpfs) the save is only the writing, so the road
    // may be a little more of it there.
    const double target = lane == "tmpfs" ? 4 : 3;
    for (int names : {1000, 5000}) {
      const std::string label = std::to_string(names) + " names";
      v.atMost("frame to selection / saveGridToDisk, " + label + " (x_save)",
               r.pairedRatio("frame to the performer selected, " + label, "baseline: saveGridToDisk, " + label),
               target);
    }
    app.applicationWillTerminate();
    media.stop();
  });
}
