#pragma once
// A fake usbmuxd on a Unix socket in the test's folder. It answers Listen,
// sends Attached (USB, Network, or without Properties) and Detached on
// command, answers Connect with "Number" 0 or a refusal, and then plays the
// iPad: each tunnel's far end is handed to the test. It can also send a
// message with a broken length, or any payload, on the listen connection.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanta::test {

class FakeUsbmuxd {
 public:
  explicit FakeUsbmuxd(std::string socketPath);
  ~FakeUsbmuxd();
  const std::string& path() const { return path_; }

  struct Connect {
    int64_t device = 0;
    int64_t port = 0;  // as sent: the port's two bytes swapped
    std::string client;  // "ProgName"
  };

  // On the listen connection (waits for one).
  bool attach(int64_t device, std::optional<std::string> connectionType = std::string("USB"));
  bool detach(int64_t device);
  bool sendBrokenLength(uint32_t length);
  // Any payload, framed with a right length (a property list of any form, or none).
  bool sendPayload(const std::string& payload);
  // The next Connect is answered with this number (0: switched through).
  void answerConnectsWith(int64_t number);
  // Connects wait for their answer until let go.
  void holdConnects(bool hold);

  // Waits (bounded real time) for the counts to be reached.
  bool waitForListens(int n, double seconds = 10);
  bool waitForConnects(int n, double seconds = 10);
  int listens();
  int connects();
  std::vector<Connect> connectsSeen();
  // The iPad's end of the next switched-through tunnel; -1 when none comes in time.
  int takeTunnel(double seconds = 10);
  // Whether the listen connection is open now.
  bool listening();

 private:
  void acceptLoop();
  void serve(int fd);
  bool sendOnListen(const std::string& bytes);

  std::string path_;
  int server_ = -1;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  std::vector<int> open_;
  int listenFd_ = -1;
  int listens_ = 0;
  std::vector<Connect> connects_;
  std::deque<int> tunnels_;
  int64_t connectAnswer_ = 0;
  bool hold_ = false;
  bool stopping_ = false;
};

}  // namespace orvanta::test
