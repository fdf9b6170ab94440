// Veriz Arad's relay frames and the line-up state they and the state poll
// carry. The input is a frame's text, then (after a NUL byte) a state answer's
// text, then (after another) the bytes of the relay's socket as they arrive.
// The frame is read, decided on against what a station may hold, its caller
// aged and its push delay sampled; the state is read and applied to a list as
// the list side does: the running order, the next performer and the stage
// marks. The socket's bytes go through the frame watch with the relay's limit,
// in pieces the bytes themselves cut: a message announced over the limit is
// refused right after the header that takes it over, wherever the pieces
// fall, and none that fits is. What these rules promise is checked.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/websocket/frame_watch.h"
#include "stagecall/core/decision.h"
#include "stagecall/core/performer.h"
#include "stagecall/core/polling.h"
#include "stagecall/core/relay.h"
#include "stagecall/core/running_order.h"

namespace stage = orvanta::online::stage;
using orvanta::fuzz::require;

namespace {

void frame(const std::string& text) {
  nlohmann::json parsed;
  const auto f = stage::readFrame(text, &parsed);
  if (!f) return;
  require(parsed.is_object(), "a frame read from text that is no object");
  // Held states near the frame's own numbers, so the branches are reachable.
  for (int variant = 0; variant < 4; ++variant) {
    stage::Held held;
    held.album = variant & 1 ? f->push.album : 0;
    held.version = variant & 2 ? f->push.version : -1;
    held.chosenLineup = variant == 3 ? f->push.lineup : 0;
    held.seenLineup = variant == 2 ? f->push.stateLineup : -1;
    held.contentVersion = variant == 1 ? f->push.stateContentVersion : -1;
    held.viaHub = variant == 3;
    const stage::Decision d = stage::decide(f->push, held);
    require(d.action >= stage::kIgnore && d.action <= stage::kHub, "an action out of range");
    require(d.reason != nullptr, "a decision without a reason");
    require(!d.rowsChanged || d.action == stage::kApply, "rows changed without applying");
  }
  if (auto caller = parsed.find("caller"); caller != parsed.end()) {
    const auto aged = stage::callerAgedNow(*caller, 1.7e12, f->at > 0 ? 1000 : 0);
    require(aged.type() == caller->type(), "ageing changed what the caller is");
  }
  stage::DelayStats delays;
  if (f->at > 0) require(delays.sample(f->at, 1.7e12) >= 0, "a negative delay");
  if (auto seen = parsed.find("seen_at"); seen != parsed.end() && seen->is_string())
    (void)stage::parseIsoMs(seen->get<std::string>());
  (void)stage::presenceHealthy(f->presencePush.value_or(false), true, stage::kSSE, f->at, 1.7e12);
}

void state(const std::string& text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  const auto s = stage::readState(j);
  require(s.has_value() == j.is_object(), "a state read from a value that is no object, or refused as one");
  if (!s) return;
  const std::set<std::string> scratched(s->scratched.begin(), s->scratched.end());
  const auto next = stage::nextPerformer(s->waiting, s->onNow, scratched);
  if (next) {
    require(*next != s->onNow && !scratched.count(*next), "the next performer is on stage or scratched");
    require(std::find(s->waiting.begin(), s->waiting.end(), *next) != s->waiting.end(), "the next one is not waiting");
  }
  // A list of the waiting, with a hand-typed row between each two.
  std::vector<std::string> rows;
  for (const auto& uid : s->waiting) {
    rows.push_back(uid);
    rows.push_back("");
  }
  if (const auto slots = stage::reorderedRows(rows, s->order)) {
    require(slots->size() == rows.size(), "a reorder that loses rows");
    std::vector<bool> seen(rows.size(), false);
    for (std::size_t k = 0; k < slots->size(); ++k) {
      require((*slots)[k] < rows.size() && !seen[(*slots)[k]], "a reorder that is no permutation");
      seen[(*slots)[k]] = true;
      if (rows[k].empty()) require((*slots)[k] == k, "a hand-typed row moved");
    }
  }
  stage::MarkFacts facts{true, s->onNow.empty() ? std::nullopt : std::optional<std::string>(s->onNow),
                         s->callerIsObject, next};
  for (const auto& uid : rows) {
    const int marks = stage::stageMarks(facts, uid);
    require((marks & ~(stage::kOnStage | stage::kStandBy | stage::kNext)) == 0, "an unknown stage mark");
    require(!uid.empty() || marks == 0, "a hand-typed row marked");
  }
  const stage::NotReviewed entry = stage::notReviewedStruct(s->onNowNotReviewed);
  (void)stage::onStageKey(s->onNow, entry);
  if (stage::namesSomeone(entry)) {
    const std::string folder = stage::holdingFolderName(entry);
    require(folder.rfind(stage::kHoldingPrefix, 0) == 0 && folder.size() > std::string(stage::kHoldingPrefix).size(),
            "a holding folder without its prefix or a name");
    (void)stage::holdingBanner(entry);
  }
}

// Where a plain reading of the whole stream finds the first message over the
// limit: the byte after its header, and how many messages came whole before.
struct Refusal {
  bool over = false;
  uint64_t at = 0;
  uint64_t whole = 0;
};

Refusal plainReading(const std::string& bytes, uint64_t max) {
  Refusal r;
  const std::size_t head = bytes.find("\r\n\r\n");
  if (head == std::string::npos) return r;
  const auto b = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  std::size_t i = head + 4;
  uint64_t message = 0;
  while (bytes.size() - i >= 2) {
    const int opcode = b(i) & 0x0F;
    const bool fin = (b(i) & 0x80) != 0, data = opcode < 8;
    uint64_t len = b(i + 1) & 0x7F;
    std::size_t h = 2;
    if (len >= 126) {
      const std::size_t extra = len == 126 ? 2 : 8;
      if (bytes.size() - i < 2 + extra) return r;
      len = 0;
      for (std::size_t k = 0; k < extra; ++k) len = (len << 8) | b(i + 2 + k);
      h += extra;
    }
    if (b(i + 1) & 0x80) h += 4;
    if (bytes.size() - i < h) return r;
    if (data) {
      if (opcode != 0) message = 0;
      message = len > UINT64_MAX - message ? UINT64_MAX : message + len;
      if (message > max) return {true, i + h, r.whole};
    }
    i += h;
    if (len > bytes.size() - i) return r;
    i += static_cast<std::size_t>(len);
    if (data && fin) ++r.whole;
  }
  return r;
}

void socketBytes(const std::string& bytes) {
  constexpr uint64_t kRelayLimit = 1 << 20;  // the relay's socket
  for (uint64_t limit : {kRelayLimit, uint64_t(125)}) {
    const Refusal expected = plainReading(bytes, limit);
    orvanta::ws::FrameWatch watch(limit);
    // Pieces of 1 to 16 bytes, their sizes taken from the bytes themselves.
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(1 + (static_cast<uint8_t>(bytes[at]) & 15), bytes.size() - at);
      watch.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
      at += n;
    }
    require(watch.over() == expected.over, expected.over ? "a message over the limit let through"
                                                         : "a message refused that fits the limit");
    if (!expected.over) continue;
    require(watch.over_at() == expected.at, "a message over the limit refused later than its header");
    require(watch.over_message() == expected.whole, "the messages before one over the limit miscounted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  frame(input.substr(0, nul));
  if (nul == std::string::npos) return 0;
  const std::size_t second = input.find('\0', nul + 1);
  state(input.substr(nul + 1, second == std::string::npos ? std::string::npos : second - nul - 1));
  if (second != std::string::npos) socketBytes(input.substr(second + 1));
  return 0;
}
