// orvanta-update-double: the update site double as a program, for runs by
// hand and the end-to-end test. See docs/update.md.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "update_site_double.h"

namespace {
void usage() {
  std::fprintf(stderr,
               "usage: orvanta-update-double --state DIR --host H --root FOLDER [--port N] [--redirect PATH=URL]... "
               "[--status PATH=N]... [--content-type PATH=TYPE]... [--announce PATH=BYTES]... [--stall PATH]...\n");
}
}  // namespace

int main(int argc, char** argv) {
  orvanta::test::UpdateSiteDouble::Options options;
  // Rules are gathered here first because the site is built only after the whole command line has
  // been read.
  std::vector<orvanta::test::UpdateSiteRule> rules;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, --stall included, so an option in last place is an error.
    if (i + 1 >= argc) {
      usage();
      return 2;
    }
    const std::string v = argv[++i];
    const auto eq = v.find('=');
    const std::string path = v.substr(0, eq), value = eq == std::string::npos ? "" : v.substr(eq + 1);
    orvanta::test::UpdateSiteRule r;
    r.path = path;
    if (a == "--state") options.stateDir = v;
    else if (a == "--host") options.host = v;
    else if (a == "--root") options.root = v;
    else if (a == "--port") options.port = static_cast<std::uint16_t>(std::stoi(v));
    else if (a == "--redirect" && eq != std::string::npos) r.location = value, rules.push_back(r);
    else if (a == "--status" && eq != std::string::npos) r.status = std::stoi(value), rules.push_back(r);
    else if (a == "--content-type" && eq != std::string::npos) r.contentType = value, rules.push_back(r);
    else if (a == "--announce" && eq != std::string::npos) r.announce = std::stoull(value), rules.push_back(r);
    else if (a == "--stall") r.stall = true, rules.push_back(r);
    else {
      usage();
      return 2;
    }
  }
  if (options.stateDir.empty() || options.root.empty()) {
    usage();
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before site.start() creates its thread, which inherits the mask. Otherwise SIGTERM or
  // SIGINT could end the process through that thread instead of waiting for sigwait below.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  orvanta::test::UpdateSiteDouble site(options);
  for (const auto& r : rules) site.addRule(r);
  std::string error;
  if (!site.start(&error)) {
    std::fprintf(stderr, "orvanta-update-double: %s\n", error.c_str());
    return 1;
  }
  std::printf("LISTENING https://127.0.0.1:%u\n", static_cast<unsigned>(site.port()));
  std::printf("host %s; connect-to %s; CA %s\n", site.host().c_str(), site.connectTo().c_str(), site.caFile().c_str());
  // Piped output is block-buffered, and the process now sleeps until a signal, so a reader would
  // not see these lines without the flush.
  std::fflush(stdout);
  {
    std::ofstream c(options.stateDir + "/connect-to", std::ios::trunc);
    c << site.connectTo() << "\n";
  }
  {
    // The port is written aside and renamed, so whoever polls for "port" finds it complete. The
    // connect-to file is closed before this, so it is already there once "port" appears.
    const std::string tmp = options.stateDir + "/port.tmp";
    std::ofstream p(tmp, std::ios::trunc);
    p << site.port() << "\n";
    p.close();
    std::rename(tmp.c_str(), (options.stateDir + "/port").c_str());
  }
  int sig = 0;
  sigwait(&stop, &sig);
  site.stop();
  return 0;
}
