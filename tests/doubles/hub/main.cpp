// orvanta-hub-double: a venue hub as Orvanta Live serves one, for Veriz Arad
// tests and runs by hand. Plain HTTP on 127.0.0.1; the state request of one
// album with the hub's key; the double's /__double/stage to change the
// state; with --services its TXT record as a file of that service folder,
// removed again on SIGTERM. With --voice it also carries voice for the album's
// stations at ws://…/voice/v1/ws (env and k checked), as a hub does; with
// --voice-silence it then goes quiet (before-welcome, after-welcome,
// mid-frame, huge-frame: see MediaDouble::VoiceHubOptions).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "hub_routes.h"
#include "platform/discovery/records.h"

namespace {

using orvanta::test::MediaDouble;

void usage() {
  std::fprintf(stderr,
               "usage: orvanta-hub-double --state DIR --album ID --key K [--id ID] [--primary] [--since N] [--env E] "
               "[--wait S] [--services FOLDER] [--name NAME] [--voice [--voice-account ID] [--voice-silence WHEN]]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string state, album, key, id = "hub-1", env, wait = "0", since = "0", services, voiceAccount, name, silence;
  bool primary = false, voice = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--state") state = next();
    else if (a == "--album") album = next();
    else if (a == "--key") key = next();
    else if (a == "--id") id = next();
    else if (a == "--primary") primary = true;
    else if (a == "--since") since = next();
    else if (a == "--env") env = next();
    else if (a == "--wait") wait = next();
    else if (a == "--services") services = next();
    else if (a == "--name") name = next();
    else if (a == "--voice") voice = true;
    else if (a == "--voice-account") voiceAccount = next();
    else if (a == "--voice-silence") silence = next();
    else {
      usage();
      return 2;
    }
  }
  if (state.empty() || album.empty() || key.empty()) {
    usage();
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  MediaDouble::Options options;
  options.state_dir = state;
  options.plain = true;
  options.host = "127.0.0.1";
  MediaDouble hub(options);
  orvanta::test::installHubRoutes(hub, album, key);
  if (name.empty()) name = "Orvanta Live " + id;
  // Stations only take a hub of their own environment for voice.
  if (voice && env.empty()) env = "prod";
  if (voice) {
    MediaDouble::VoiceHubOptions v;
    v.key = key;
    v.env = env;
    v.name = name;
    v.silence = silence;
    hub.serveVoiceHub(v);
  }
  std::string error;
  if (!hub.start(&error)) {
    std::fprintf(stderr, "orvanta-hub-double: %s\n", error.c_str());
    return 1;
  }
  std::printf("LISTENING http://127.0.0.1:%u\n", static_cast<unsigned>(hub.port()));
  std::fflush(stdout);

  const std::string serviceFile = "hub-" + id + ".json";
  if (!services.empty()) {
    orvanta::discovery::ServiceFile f;
    f.name = name;
    f.type = "_orvanta-production._tcp";
    f.host = "127.0.0.1";
    f.port = hub.port();
    f.txt = {{"id", id}, {"album", album}, {"key", key}, {"wait", wait}, {"primary", primary ? "1" : "0"},
             {"since", since}, {"env", env}};
    if (voice) {
      f.txt.insert(f.txt.end(), {{"voice", std::to_string(hub.port())},
                                 {"voice_v", "1"},
                                 {"hub", id},
                                 {"voice_path", "/voice/v1/ws"}});
      if (!voiceAccount.empty()) f.txt.push_back({"voice_acct", voiceAccount});
    }
    const std::string failed = orvanta::discovery::write_service_file(services, serviceFile, f);
    if (!failed.empty()) {
      std::fprintf(stderr, "orvanta-hub-double: %s\n", failed.c_str());
      return 1;
    }
  }
  {
    const std::string tmp = state + "/port.tmp";
    std::ofstream p(tmp, std::ios::trunc);
    p << hub.port() << "\n";
    p.close();
    std::rename(tmp.c_str(), (state + "/port").c_str());
  }
  int sig = 0;
  sigwait(&stopSignals, &sig);
  if (!services.empty()) ::unlink((services + "/" + serviceFile).c_str());
  hub.stop();
  return 0;
}
