// A scriptable stand-in for the camera worker, for tests over real pipes.
//
// FAKE_WORKER_REPORT names a file that gets "pid=", "arg=", "cwd=", "env="
// lines at start and a "got=" line for every command read.
// FAKE_WORKER_SCRIPT names a file of steps, one per line:
//   out TEXT      print TEXT and a line feed
//   raw TEXT      print TEXT with \n \r \\ \xHH decoded, no line feed added
//   big N         print N bytes of "x" without a line feed
//   wait CMD      read commands until one equals CMD
//   ignore_term   ignore SIGTERM from now on
//   close_stdin   close standard input (writes to us then fail)
//   hold          wait until killed
//   idle          read (and ignore) commands until standard input ends
//   exit N        exit with status N
// Without a script it prints "CPP_WORKER|START" and "READY|OK". After the
// script it answers commands like a worker with a camera that connects.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

extern char** environ;

namespace {

FILE* g_report = nullptr;

void report(const std::string& line) {
  if (!g_report) return;
  std::fprintf(g_report, "%s\n", line.c_str());
  std::fflush(g_report);
}

void out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string decode(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      r += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') r += '\n';
    else if (c == 'r') r += '\r';
    else if (c == '\\') r += '\\';
    else if (c == 'x' && i + 2 < s.size()) {
      r += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

bool readCommand(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  report("got=" + line);
  return true;
}

void answer(const std::string& cmd) {
  std::string name = cmd.substr(0, cmd.find('|'));
  if (name == "CONNECT") {
    const char* reply = std::getenv("FAKE_WORKER_CONNECT_REPLY");
    out(std::string(reply && *reply ? reply : "CONNECTED|OK") + "\n");
  } else if (name == "PUMP_ACTIVE") {
    out("PUMP_ACTIVE_READY|OK\n");
  } else if (name == "PUMP_IDLE") {
    out("PUMP_IDLE_READY|OK\n");
  } else if (name == "DISCONNECT") {
    out("STATUS|Disconnected\nDISCONNECTED|OK\n");
  } else if (name == "SET_DOWNLOAD_DIR") {
    out("DOWNLOAD_DIR|" + (cmd.size() > name.size() ? cmd.substr(name.size() + 1) : std::string()) + "\n");
  } else if (name == "QUIT") {
    out("STATUS|Disconnected\nDISCONNECTED|OK\nQUIT|Worker exiting\n");
    std::exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("FAKE_WORKER_REPORT"); path && *path) g_report = std::fopen(path, "a");
  report("pid=" + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) report("arg=" + std::string(argv[i]));
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) report(std::string("cwd=") + cwd);
  for (char** e = environ; *e; ++e) report(std::string("env=") + *e);

  std::string line;
  const char* script = std::getenv("FAKE_WORKER_SCRIPT");
  if (script && *script) {
    std::ifstream in(script);
    std::string step;
    while (std::getline(in, step)) {
      std::string verb = step.substr(0, step.find(' '));
      std::string arg = step.size() > verb.size() ? step.substr(verb.size() + 1) : std::string();
      if (verb == "out") out(arg + "\n");
      else if (verb == "raw") out(decode(arg));
      else if (verb == "big") out(std::string(std::strtoul(arg.c_str(), nullptr, 10), 'x'));
      else if (verb == "ignore_term") std::signal(SIGTERM, SIG_IGN);
      else if (verb == "close_stdin") ::close(0);
      else if (verb == "hold") for (;;) ::pause();
      else if (verb == "exit") return std::atoi(arg.c_str());
      else if (verb == "idle") {
        while (readCommand(line)) {
        }
        return 0;
      } else if (verb == "wait") {
        while (readCommand(line) && line != arg) answer(line);
      }
    }
  } else {
    out("CPP_WORKER|START\nREADY|OK\n");
  }
  while (readCommand(line)) answer(line);
  return 0;
}
