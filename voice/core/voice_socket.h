#pragma once
// The voice transport over the WebSocket layer: "Bearer " and the token, the
// voice User-Agent, a 20 s connect time-out and a 16384-byte message limit;
// binary messages reach the delegate on the socket's strand, text and the
// close on the main queue; a ping 25 s after connecting and after each pong,
// scheduled on an injectable executor. A ping not answered within two ping
// intervals, or nothing heard for as long, ends the connection as a lost one
// (status 0): a server that stops answering is not kept as connected. A
// socket is used once.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/websocket/websocket.h"
#include "voice/core/voice_transport.h"

class OrvantaVoiceSocket : public OrvantaVoiceTransport, public std::enable_shared_from_this<OrvantaVoiceSocket> {
 public:
  static constexpr const char* kUserAgent = "OrvantaPhotoTether-Voice/1";
  static constexpr double kPingInterval = 25;
  // How long a ping may go unanswered, and the connection unheard.
  static constexpr double kSilenceLimit = 2 * kPingInterval;

  // `main` runs the delegate's main-queue callbacks (any thread may call it);
  // `scheduler` times the pings, on the main thread.
  OrvantaVoiceSocket(orvanta::ws::Deliver main, orvanta::Executor& scheduler);
  ~OrvantaVoiceSocket() override;

  void connectTo(const std::string& url, const std::string& token) override;
  void sendText(const std::string& text) override;
  void sendData(const std::string& data) override;
  void close() override;
  std::weak_ptr<OrvantaVoiceTransportDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<OrvantaVoiceTransportDelegate> delegate) override;

  bool closed() const { return closed_.load(); }
  bool opened() const { return opened_.load(); }

 private:
  void finishWithStatus(int status);
  void pingLater();
  void heard();
  // Runs when the first of the two limits falls due; ends a silent connection.
  void watchLater(double at);
  void watchSilence();

  orvanta::ws::Deliver main_;
  orvanta::Executor& scheduler_;
  std::shared_ptr<orvanta::ws::WebSocket> task_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> opened_{false};
  // The scheduler's time of the last message or pong (any thread writes it),
  // and of the ping still unanswered (0: none; main thread).
  std::atomic<double> heardAt_{0};
  double pingSentAt_ = 0;
  uint64_t watchGeneration_ = 0;
  mutable std::mutex mu_;
  std::weak_ptr<OrvantaVoiceTransportDelegate> delegate_;
};
