#pragma once
// The relay's side of Veriz Arad in plain rules: its addresses, one frame
// read into what the controller acts on, and the ageing of the caller.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "stagecall/core/decision.h"

namespace orvanta::online::stage {

// The host of an address without its port ("https://h:1/api" gives "h");
// empty when there is none.
std::string hostOf(const std::string& url);

// The relay's addresses: 0 the socket ("wss://<host>:8443/live/v1/ws?…"),
// 1 the event stream ("https://<host>/live/v1/sse?…"), 2 the long poll
// ("https://<host>/live/v1/poll?…&since=…&wait=25&_=…"); empty without a
// host or an album. The album id is percent-encoded.
std::string relayUrl(int kind, const std::string& host, const std::string& albumId, int64_t chosenLineup,
                     int64_t since, int64_t nowMs);

// A frame's numbers: a JSON number or a text that reads as one; -1 when
// missing, unreadable or beyond 64 bits.
int64_t frameInteger(const nlohmann::json& frame, const char* key);
// The same as a floating-point number (milliseconds); -1 when there is none.
double frameNumber(const nlohmann::json& frame, const char* key);

// One relay frame as the message handler reads it.
struct Frame {
  std::string type;                  // "t" when a text, else "version" with a numeric "version", else ""
  std::optional<std::string> album;  // the album's text form, when the frame has one
  Push push;                         // for hello and version frames
  double at = -1;                    // the server time, when above 0
  double relayAt = -1;
  std::optional<bool> presencePush;  // "presence_push" when a boolean or a number
};
// None for text that is not a JSON object.
std::optional<Frame> readFrame(const std::string& text, nlohmann::json* parsed = nullptr);

// The caller aged at `nowMs` (Unix milliseconds) with the station's clock
// offset: "online" is whether it was seen within "online_seconds" (180 when
// not above 0). A caller without a readable "seen_at" comes back unchanged;
// so does one whose "online" already says so.
nlohmann::json callerAgedNow(const nlohmann::json& caller, double nowMs, double clockOffset);

// Presence is pushed over a relay that is open on the socket or the event
// stream and was heard from within 35 s.
bool presenceHealthy(bool presencePush, bool relayOpen, int rung, double frameAt, double now);

}  // namespace orvanta::online::stage
