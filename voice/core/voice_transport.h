#pragma once
// One voice connection (to the service's relay or a venue hub) as its owner
// sees it. The owner tells connections apart by `from` and ignores the
// callbacks of one that is no longer its current connection.
#include <memory>
#include <string>

class OrvantaVoiceTransport;

class OrvantaVoiceTransportDelegate {
 public:
  virtual ~OrvantaVoiceTransportDelegate() = default;
  // On the main queue.
  virtual void voiceTransportDidReceiveText(const std::string& text, OrvantaVoiceTransport* from) = 0;
  // On the connection's own queue, one after another in arrival order.
  virtual void voiceTransportDidReceiveData(const std::string& data, OrvantaVoiceTransport* from) = 0;
  // On the main queue, at most once: the status of a refused upgrade, else 0.
  virtual void voiceTransportDidCloseWithHTTPStatus(int status, OrvantaVoiceTransport* from) = 0;
};

class OrvantaVoiceTransport {
 public:
  virtual ~OrvantaVoiceTransport() = default;
  // Main thread.
  virtual void connectTo(const std::string& url, const std::string& token) = 0;
  virtual void sendText(const std::string& text) = 0;
  // Any thread (the capture thread sends audio).
  virtual void sendData(const std::string& data) = 0;
  // Main thread; the owner gets no callback for it.
  virtual void close() = 0;
  virtual std::weak_ptr<OrvantaVoiceTransportDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<OrvantaVoiceTransportDelegate> delegate) = 0;
};
