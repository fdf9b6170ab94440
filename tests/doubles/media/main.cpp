// orvanta-media-double: the Orvanta Media double as a program, for runs by
// hand and end-to-end tests. See docs/online.md.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "media_double.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: orvanta-media-double --state DIR [--port N] [--fixture FILE] [--token T]... "
               "[--album ID:NAME]... [--code CODE]... [--auto-approve] [--host HOST] [--interval S] [--expires-in S]\n");
}

orvanta::test::Json album_id(const std::string& id) {
  // At most 17 digits, which always fit a long long, so stoll cannot overflow. "42" becomes the
  // number 42; "a42", an empty id or one of 18 digits stays a string.
  bool digits = !id.empty() && id.size() < 18;
  for (char c : id) digits = digits && c >= '0' && c <= '9';
  return digits ? orvanta::test::Json(std::stoll(id)) : orvanta::test::Json(id);
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::MediaDouble::Options options;
  std::string fixture;
  std::vector<std::string> tokens, albums, codes;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the option's value and moves i past it, so the loop does not read the value as an
    // option. A missing value ends the program with 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--state") options.state_dir = next();
    else if (a == "--port") options.port = static_cast<uint16_t>(std::stoi(next()));
    else if (a == "--fixture") fixture = next();
    else if (a == "--token") tokens.push_back(next());
    else if (a == "--album") albums.push_back(next());
    else if (a == "--code") codes.push_back(next());
    else if (a == "--auto-approve") options.auto_approve = true;
    else if (a == "--host") options.host = next();
    else if (a == "--interval") options.interval = std::stoi(next());
    else if (a == "--expires-in") options.expires_in = std::stoll(next());
    else {
      usage();
      return 2;
    }
  }
  if (options.state_dir.empty()) {
    usage();
    return 2;
  }

  // SIGTERM and SIGINT end the run; they are taken by sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before the double is made, because new threads inherit the mask; a thread with these
  // signals open could take one and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  orvanta::test::MediaDouble media(options);
  if (!fixture.empty()) {
    std::ifstream in(fixture);
    // With exceptions off, bad JSON gives a discarded value, and so does a file that cannot be
    // opened.
    const auto j = orvanta::test::Json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      std::fprintf(stderr, "orvanta-media-double: %s is not a JSON object\n", fixture.c_str());
      return 2;
    }
    media.loadFixture(j);
  }
  for (const auto& t : tokens) media.acceptToken(t);
  for (const auto& c : codes) media.addDeviceCode(c);
  for (const auto& al : albums) {
    // Splits at the first colon, so a name may hold more: "12:Day: one" gives the number 12 and
    // the name "Day: one".
    const auto colon = al.find(':');
    if (colon == std::string::npos) {
      usage();
      return 2;
    }
    media.addAlbum(album_id(al.substr(0, colon)), al.substr(colon + 1));
  }
  std::string error;
  if (!media.start(&error)) {
    std::fprintf(stderr, "orvanta-media-double: %s\n", error.c_str());
    return 1;
  }
  std::printf("LISTENING https://127.0.0.1:%u\n", static_cast<unsigned>(media.port()));
  std::printf("LISTENING wss://127.0.0.1:%u\n", static_cast<unsigned>(media.port8443()));
  std::printf("host %s; connect-to %s; CA %s\n", media.host().c_str(), media.connectTo().c_str(),
              media.caFile().c_str());
  // Output to a pipe is buffered in full, so without this a waiting reader would not see the lines
  // while the program runs.
  std::fflush(stdout);
  {
    // The block closes this file before the port files appear, so a reader that sees port finds it
    // complete.
    std::ofstream c(options.state_dir + "/connect-to", std::ios::trunc);
    c << media.connectTo() << "\n";
  }
  // port8443 before port: a reader that sees port finds both.
  auto writePort = [&](const std::string& name, unsigned port) {
    // Written under another name, closed, then renamed within the same folder, so a reader never
    // finds a half-written port.
    const std::string tmp = options.state_dir + "/" + name + ".tmp";
    std::ofstream p(tmp, std::ios::trunc);
    p << port << "\n";
    p.close();
    std::rename(tmp.c_str(), (options.state_dir + "/" + name).c_str());
  };
  writePort("port8443", media.port8443());
  writePort("port", media.port());
  int sig = 0;
  // The main thread rests here until SIGTERM or SIGINT arrives, then stops the double and returns
  // 0.
  sigwait(&stopSignals, &sig);
  media.stop();
  return 0;
}
