// The online side of a station by itself, for the kill rounds of uploads:
// the online controller with its upload engine, signed in with the given
// token, sends the photos filed under the target folder to album 7 of the
// Orvanta Media double named by ORVANTA_MEDIA_HOST, ORVANTA_MEDIA_CONNECT_TO
// and ORVANTA_MEDIA_CA_FILE. HOME and the XDG folders are the station's: its
// upload database and preferences live there, so a station killed and
// started again finds what its earlier run left.
//   orvanta_upload_station <target> <access token>
// Prints "IDLE <n>" whenever its n recorded photos are all uploaded and
// nothing waits.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "online/account/core/http.h"
#include "online/account/core/secret_store.h"
#include "online/account/core/tokens.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/upload_engine.h"
#include "platform/netpath/network_path.h"
#include "platform/power/power.h"
#include "platform/preferences/preferences.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvanta_upload_station <target> <access token>\n");
    return 2;
  }
  QApplication app(argc, argv);
  const std::string target = argv[1], token = argv[2];
  orvanta::online::set_http_settings(orvanta::online::http_settings_from_environment());

  auto& prefs = OrvantaPreferences::standard();
  prefs.setString("OrvantaLastTargetDir", QString::fromStdString(target));
  prefs.setString("OrvantaMediaAlbumId", "7");
  // Requests go out at once: the rounds are about kills, not pacing.
  prefs.setDouble("OrvantaControlPlaneRate", 1000);
  prefs.setDouble("OrvantaControlPlaneBurst", 1000);

  auto secrets = std::make_shared<orvanta::online::MemorySecretStore>();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const orvanta::online::Tokens tokens{token, "ref-" + token, 86400, now + 86400, "tether.upload"};
  secrets->write("com.orvanta.tether", "online-credentials-prod", orvanta::online::tokens_to_json(tokens), nullptr);

  OrvantaOnlineDeps deps;
  deps.secrets = secrets;
  deps.runSheet = [](const QString&, const QString&, const QStringList&, long) { return 1000L; };
  deps.openURL = [](const QString&) { return false; };
  deps.makeNetworkPath = [] { return std::make_unique<orvanta::netpath::ManualNetworkPath>(); };
  deps.makeSleepWatch = [] { return std::make_unique<orvanta::power::ManualSleepWatch>(); };
  deps.keepAwake = std::make_shared<orvanta::power::CountingKeepAwake>();
  deps.makeEngine = [](OrvantaOnlineController& c) { return std::make_unique<OrvantaUploadEngine>(c); };
  OrvantaOnlineController controller(deps);
  // Started as the application's launch does, holding the station's lock:
  // what the earlier run had in hand is free again at once.
  controller._launchHoldsStationLock = true;
  controller.start();

  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout, [&controller] {
    if (!controller._dbOk || !controller._engineQueue) return;
    int recorded = 0;
    bool done = false;
    controller._engineQueue->sync([&] {
      std::vector<orvanta::online::Db::AuditCapture> all;
      controller._db->list_captures(controller._env.env_id, &all);
      recorded = static_cast<int>(all.size());
      done = !all.empty() && controller._db->upload_queue_count(controller._env.env_id) == 0;
      for (const auto& c : all) done = done && c.state == "complete" && !c.remote_asset_id.empty();
    });
    if (done) {
      std::printf("IDLE %d\n", recorded);
      std::fflush(stdout);
    }
  });
  idle.start(500);
  return app.exec();
}
