#pragma once
// The state poll's rules: its intervals, the request addresses, the waits a
// rate-limited service asks for, the reading of a state answer and the
// diagnosis line of the connection.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stagecall/core/decision.h"
#include "stagecall/core/performer.h"

namespace orvanta::online::stage {

// The relay's rungs.
enum Rung { kWebSocket = 0, kSSE = 1, kLongPoll = 2, kPolling = 3 };
// "WebSocket", "SSE", "long-poll", "polling"; "?" for any other.
const char* rungName(int rung);

// 0.5 s at a venue hub; with the relay open 12 s on the long-poll rung, 5 s
// on the others; otherwise 0.75 s.
double pollInterval(bool viaHub, bool relayOpen, int rung);
// While presence is pushed over a healthy relay (and no hub serves the
// album): slow, about 45 s (r in [0, 1] spreads it over 38.25 to 51.75 s);
// otherwise the poll interval.
double safetyPollInterval(bool viaHub, bool presenceHealthy, double r, double interval, bool* slow);
// The wait a rate-limited answer asks for: 429, or 503 with a Retry-After;
// the header's seconds (5 without one) at most 10 and at least the normal
// interval. None for any other answer.
std::optional<double> rateLimitWait(int status, long long retryAfterSeconds, double interval);

// "<api>/albums/<album>/lineup/state?env=…&since=…&station=…&_=…" and the
// line-up query; the album id is one path segment.
std::string serviceStateUrl(const std::string& apiBase, const std::string& albumId, const std::string& env,
                            int64_t since, const std::string& station, int64_t nowMs, const std::string& lineupQuery);
// The same at a venue hub ("<base>/api/v1/albums/…"); with a wait of 1 or
// more and a held version, "&wait=…&k=<key>" follow.
std::string hubStateUrl(const std::string& hubBase, const std::string& albumId, const std::string& env,
                        int64_t since, const std::string& station, int64_t nowMs, int wait, const std::string& key);

// The most a state answer may hold, from the service or a venue hub: the
// running order with its waiting list and cues, as one relay frame carries it.
inline constexpr std::size_t kStateAnswerLimit = std::size_t{1} << 20;

// A state answer as the state application reads it; members of the wrong
// type count as absent.
struct StateReading {
  bool changed = true;            // only an explicit false means unchanged
  int64_t version = -1;
  bool hasCaller = false;         // a "caller" member, null included
  bool callerIsObject = false;
  std::vector<std::string> scratched, order, waiting;  // their text entries
  std::string onNow;
  bool started = false, paused = false;
  std::optional<int64_t> lineupId;        // "lineup"."id"
  std::optional<int64_t> contentVersion;
  std::optional<NotReviewed> onNowNotReviewed;
  std::optional<int64_t> hubPending;      // "hub"."pending"
  std::string hubConfirmed = "?";         // "hub"."confirmed" as text
};
// Reads an object; a value that is no object gives none.
std::optional<StateReading> readState(const nlohmann::json& state);
// An integer member: a JSON integer within 64 bits, or an integral float; none otherwise.
std::optional<int64_t> jsonInteger(const nlohmann::json& value);
// Whether a hub's answer says its long poll ended without a change: the
// body holds "changed":false written without blanks.
bool hubAnswerUnchanged(const std::string& body);

// The diagnosis line of the connection.
std::string diagnosisLine(bool viaHub, int64_t hubPending, int rung, bool relayOpen, const DelayStats& delays);

}  // namespace orvanta::online::stage
