// The application as a new user meets it: iPad sharing is present and never
// started, so after launching it holds no listening socket and has written
// no paired-devices file.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "child_wait.h"
#include "sandbox_home.h"

namespace fs = std::filesystem;
using orvanta::test::readText;
using orvanta::test::waitUntil;

namespace {

// The socket inodes among the process's open descriptors.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string link = fs::read_symlink(e.path(), ec).string();
    if (link.rfind("socket:[", 0) == 0) out.insert(link.substr(8, link.size() - 9));
  }
  return out;
}

struct Listening {
  std::string table;
  unsigned port;
  bool ours;
};

// TCP sockets in LISTEN state (0A) from /proc/net/tcp and tcp6, with whether
// one of the inodes holds it.
std::vector<Listening> listening(const std::set<std::string>& inodes) {
  std::vector<Listening> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readText(table));
    std::string line;
    std::getline(lines, line);  // heading
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A") continue;
      const unsigned port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
      out.push_back({table, port, inodes.count(inode) > 0});
    }
  }
  return out;
}

TEST(IPadSharing, TheApplicationAfterALaunchListensNowhereAndWritesNoPairings) {
  {
    // The reading of the tables finds a listener of this very process.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(probe, 1), 0);
    const auto mine = listening(socketInodes(::getpid()));
    EXPECT_TRUE(std::any_of(mine.begin(), mine.end(), [](const Listening& l) { return l.ours; }));
    ::close(probe);
  }
  const std::string log = std::string(std::getenv("XDG_STATE_HOME")) + "/Orvanta Photo Tether/field.log";
  const std::string output = orvanta::test::makeTempDir("app") + "/output.txt";
  const std::string prefix = orvanta::test::sandboxHome() + "/app-prefix";
  ::mkdir(prefix.c_str(), 0700);
  // A new user's home, past the licence (its window wants a person's tick).
  const std::string prefs = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Orvanta Tether/preferences.json";
  fs::create_directories(fs::path(prefs).parent_path());
  std::ofstream(prefs) << R"({"OrvantaEulaAccepted": true, "OrvantaEulaAcceptedVersion": "0"})";
  auto env = orvanta::test::environmentWithout({"ORVANTA_PREFIX"});
  env.push_back("ORVANTA_PREFIX=" + prefix);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  env.push_back("ORVANTA_AUTO_ANSWER_SHEETS=1");
  const pid_t app = orvanta::test::spawnProgram({std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether"}, env, output);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(waitUntil([&] { return readText(log).find("launch kick") != std::string::npos; }))
      << readText(output) << readText(log);

  const auto inodes = socketInodes(app);
  for (const auto& l : listening(inodes)) {
    EXPECT_FALSE(l.ours) << "the application listens on port " << l.port << " (" << l.table << ")";
    EXPECT_NE(l.port, 47815u) << "someone listens on the share's port";
  }
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  EXPECT_FALSE(fs::exists(dataHome + "/com.orvanta.tether/ipad-pairings.txt"));
  EXPECT_EQ(readText(log).find("[Orvanta][IPAD]"), std::string::npos);
  EXPECT_EQ(readText(prefs).find("OrvantaIPadShare"),
            std::string::npos)
      << "no share was ever made";

  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(orvanta::test::waitExit(app), 0);
}

}  // namespace
