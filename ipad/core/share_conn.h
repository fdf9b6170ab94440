#pragma once
// The share's queue and one accepted connection. Internal to the share.
#include <array>
#include <boost/asio.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ipad/core/share.h"

struct OrvantaIPadShare::Queue {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<boost::asio::ip::tcp::acceptor> listener;
  std::thread thread;
  std::thread::id id;
};

struct OrvantaIPadConn {
  explicit OrvantaIPadConn(boost::asio::io_context& io) : socket(io) {}
  boost::asio::ip::tcp::socket socket;
  std::string buf;  // received and not yet taken by a request
  bool busy = false;
  bool events = false;
  bool closed = false;
  std::string peer;         // the peer's address; empty for one of this computer's
  bool answered = false;    // a request was taken: between requests it may idle up to kIdleTime
  bool closesAfter = false; // the request being answered ends the connection
  bool head = false;        // the request being answered is a HEAD: its answer has no body
  bool confirmKeepAlive = false;  // HTTP/1.0 kept alive: each answer says so
  uint64_t deadline = 0;    // the timer for a whole request or the idle bound; 0 when none runs
  bool deadlineIdle = false;  // the running timer is the idle bound
  uint64_t lastActive = 0;  // the share's activity count at this connection's last read or answer

  struct Out {
    std::string bytes;
    bool closeAfter = false;
    std::function<void(bool)> then;
    // A span of an open file, sent by sendfile(2) instead of bytes when fd >= 0.
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
  };
  std::deque<Out> out;  // one write at a time, in order
  bool writing = false;
  std::array<char, 65536> in{};
};
