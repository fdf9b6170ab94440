// What a voice server (the relay or a venue hub) sends a station. The
// input's first byte picks the kind: odd, binary audio messages (each a
// two-byte length and the message) received by a pipeline and mixed into
// render blocks; even, one control message's text read as the controller
// reads it: the members it names, their sections and the bar's people line,
// and the members kept as a server naming them again and again under new ids
// would have them kept (never more than the bound, the newest and this
// station's own entry always among them).
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "voice/core/audio_message.h"
#include "voice/core/bar_people.h"
#include "voice/core/members.h"
#include "voice/core/people.h"
#include "voice/core/pipeline.h"

namespace voice = orvanta_voice;
using orvanta::fuzz::require;

namespace {

void audio(const uint8_t* data, size_t size) {
  int64_t now = 1000;
  voice::VoicePipeline pipeline([&] { return now; });
  std::vector<float> block(960);
  for (std::size_t at = 0; at + 2 <= size;) {
    const std::size_t len = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 2);
    const uint8_t* message = data + at + 2;
    at += 2 + len;
    voice::InboundAudio in;
    const bool parsed = voice::parse_audio(message, len, &in);
    if (parsed) {
      require(!in.packets.empty(), "a message read without packets");
      for (const auto& p : in.packets) require(!p.empty() && p.size() <= 65535, "a packet out of bounds");
    }
    uint32_t from = 0;
    require(pipeline.receive(message, len, &from) == parsed, "the pipeline takes what the reader refuses");
    if (parsed) require(from == in.from, "the pipeline heard another sender");
    now += 20;
    pipeline.render(block.data(), block.size());
    for (float s : block) require(std::isfinite(s), "a mixed sample that is no number");
  }
  require(pipeline.talker_count() <= size / 9 + 1, "more talkers than messages");
}

void control(const std::string& text) {
  const auto m = nlohmann::json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  std::vector<voice::Member> members;
  auto take = [&](const nlohmann::json& peer) {
    voice::Member member = voice::member_from(peer);
    if (member.id != 0) members.push_back(member);
  };
  if (auto peer = m.find("peer"); peer != m.end()) take(*peer);
  if (auto peers = m.find("peers"); peers != m.end() && peers->is_array())
    for (const auto& p : *peers) take(p);
  (void)voice::member_from(nlohmann::json{{"id", m.value("id", nlohmann::json())}});
  std::vector<voice::RosterEntry> roster;
  if (auto r = m.find("roster"); r != m.end() && r->is_array())
    for (const auto& e : *r)
      if (e.is_object())
        roster.push_back({voice::roster_text(e.value("id", nlohmann::json())),
                          voice::roster_text(e.value("name", nlohmann::json())),
                          voice::roster_text(e.value("kind", nlohmann::json()))});
  for (const auto& member : members) {
    const std::string name = voice::clean_name(member.name, 40);
    require(name.empty() || (name.front() != ' ' && name.back() != ' '), "a cleaned name with a blank at an end");
    require(name.find("  ") == std::string::npos, "a cleaned name with two blanks in a row");
    for (unsigned char c : name) require(c >= 0x20 && c != 0x7F, "a cleaned name with a control character");
    require(!voice::display_name(member).empty(), "a member without a name to show");
  }
  const std::string own = members.empty() ? "name:team a" : members.front().team_key;
  const auto sections = voice::group_members(members, roster, own);
  std::size_t grouped = 0;
  for (const auto& s : sections)
    for (const auto& member : s.members) grouped += !member.name.empty() || member.id != 0 ? 1 : 0;
  require(grouped >= members.size(), "a member left out of the sections");
  for (int level = 0; level < 4; ++level) (void)voice::bar_people_at_level(sections, level, 3);
  (void)voice::people_text(sections, true);
  const voice::RunsWidth bytes = [](const voice::Runs& r) { return static_cast<double>(voice::plain_text(r).size()); };
  for (double width : {0.0, 1.0, 40.0, 400.0}) (void)voice::bar_people_fitting(sections, width, members.size(), bytes);

  // The members named 64 times over, each time under other ids, as "join"
  // after "join"; the first is this station's own.
  int64_t now = 0;
  voice::MemberTable table([&] { return now; });
  const uint32_t ownId = members.empty() ? 0 : members.front().id;
  table.set_own(ownId);
  if (ownId) table.put(members.front());
  for (uint32_t round = 0; round < 64; ++round)
    for (const auto& m : members) {
      voice::Member again = m;
      again.id = m.id + round * 0x01000193u;
      if (again.id == 0 || again.id == ownId) continue;
      ++now;
      table.put(again);
      require(table.size() <= voice::MemberTable::kMaxMembers, "more members kept than the bound");
      require(table.find(again.id) != nullptr, "the member just named is not kept");
      require(!ownId || table.find(ownId) != nullptr, "this station's own entry gave way");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    audio(data + 1, size - 1);
  else
    control(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
