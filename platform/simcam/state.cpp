/*
 * Turns the simulator's state into key=value lines and back, and makes stand-alone picture bytes
 * for its frames. Parsing starts from the defaults and lays the text over them, so missing or
 * unreadable numbers fall back instead of failing. The writer and the reader share no table: a key
 * renamed, or an injection field moved, on one side only is silently lost or misread on the other.
 * The two picture makers use no state; their output follows from their arguments.
 */
#include <cstdio>
#include <sstream>

#include "platform/simcam/core.h"

namespace orvanta::simcam {

namespace {
// Fixed width with the prefix, so 0x13FF0F becomes "0x0013FF0F". The prefix is what lets toU64
// read it back as hexadecimal.
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}
// Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is 8. Empty text, text
// that does not start with a number, and a number too large for 64 bits give the fallback;
// trailing text is ignored, so "12ab" is 12.
uint64_t toU64(const std::string& s, uint64_t fallback) {
  if (s.empty()) return fallback;
  try {
    return std::stoull(s, nullptr, 0);
  } catch (...) {
    return fallback;
  }
}
int64_t toI64(const std::string& s, int64_t fallback) {
  if (s.empty()) return fallback;
  try {
    return std::stoll(s, nullptr, 0);
  } catch (...) {
    return fallback;
  }
}
}  // namespace

State State::defaults() {
  State s;
  s.quality_desc = {0x0064FF0F, 0x0164FF0F, 0x0013FF0F, 0x0012FF0F,
                    0x0113FF0F, 0x0213FF0F, 0x00640013, 0x00640113};
  return s;
}

std::string State::serialize() const {
  std::ostringstream o;
  // Strings are escaped because a raw newline would end the line early; kn writes digits, which
  // need no escaping.
  auto kv = [&](const std::string& k, const std::string& v) { o << k << "=" << escapeValue(v) << "\n"; };
  auto kn = [&](const std::string& k, uint64_t v) { o << k << "=" << v << "\n"; };
  kn("attached", attached);
  kn("powered", powered);
  kv("model", model);
  kv("product_id", product_id);
  kv("serial", serial);
  kn("slots", static_cast<uint64_t>(slots));
  for (size_t i = 0; i < cards.size(); ++i) {
    std::string p = "card" + std::to_string(i + 1) + "_";
    kn(p + "present", cards[i].present);
    kn(p + "cap_mb", cards[i].cap_mb);
    kn(p + "free_mb", cards[i].free_mb);
    kv(p + "label", cards[i].label);
  }
  kv("no_card_style", no_card_style);
  kv("quality", hex32(quality));
  std::string desc;
  for (size_t i = 0; i < quality_desc.size(); ++i) desc += (i ? "," : "") + hex32(quality_desc[i]);
  kv("quality_desc", desc);
  kv("refuse_quality", hex32(refuse_quality));
  // Written straight to the stream to keep the sign. Through kn, -1 would become
  // 18446744073709551615, which toI64 cannot hold and would replace with its fallback.
  o << "shots=" << shots_override << "\n";
  kn("counter", static_cast<uint64_t>(counter));
  kn("saveto", saveto);
  kn("host_capacity_set", host_capacity_set);
  kn("claim", claim);
  kn("list_empty", static_cast<uint64_t>(list_empty));
  kn("saveto_resets", saveto_resets);
  kn("added_on_register", added_on_register);
  kn("auto_power_off_s", static_cast<uint64_t>(auto_power_off_s));
  kn("warn_before_off_s", static_cast<uint64_t>(warn_before_off_s));
  kn("replay_spacing_ms", static_cast<uint64_t>(replay_spacing_ms));
  kn("replay_card_frames", replay_card_frames);
  kn("card_mode_transfer", card_mode_transfer);
  kv("pair_order", pair_order);
  kv("raw_ext", raw_ext);
  kn("raw_size", raw_size);
  kn("avg_frame_bytes", avg_frame_bytes);
  kn("download_rate_kbps", static_cast<uint64_t>(download_rate_kbps));
  kn("load_delay_s", static_cast<uint64_t>(load_delay_s));
  kn("next_frame_id", next_frame_id);
  kn("delivered", delivered);
  kn("card_only", card_only);
  kn("cancelled_card", cancelled_card);
  kn("lost", lost);
  kn("injections", injections.size());
  for (size_t i = 0; i < injections.size(); ++i) {
    const auto& j = injections[i];
    std::ostringstream v;
    // The order must match f[0] to f[6] in parse. The reader splits at each comma, so a comma
    // inside entry or kind would shift the fields after it.
    v << j.entry << "," << j.kind << "," << hex32(j.code) << "," << j.secs << "," << j.n << "," << j.skip << "," << (j.with_ref ? 1 : 0);
    kv("inj" + std::to_string(i), v.str());
  }
  kn("dl_fail_at", dl_fail_at);
  kv("dl_fail_code", hex32(dl_fail_code));
  kn("dl_fail_n", static_cast<uint64_t>(dl_fail_n));
  kv("cmd_file", cmd_file);
  kn("cmd_lines_started", cmd_lines_started);
  return o.str();
}

State State::parse(const std::string& text) {
  State s = defaults();
  auto kv = parseKeyValues(text);
  // A missing key reads as an empty string, which toU64 and toI64 turn into the fallback. String
  // members ask has first, so that a missing key keeps the default.
  auto get = [&](const std::string& k) -> std::string {
    auto it = kv.find(k);
    return it == kv.end() ? std::string() : it->second;
  };
  auto has = [&](const std::string& k) { return kv.count(k) > 0; };
  s.attached = toU64(get("attached"), s.attached) != 0;
  s.powered = toU64(get("powered"), s.powered) != 0;
  if (has("model")) s.model = get("model");
  if (has("product_id")) s.product_id = get("product_id");
  if (has("serial")) s.serial = get("serial");
  s.slots = static_cast<int>(toI64(get("slots"), s.slots));
  for (size_t i = 0; i < s.cards.size(); ++i) {
    std::string p = "card" + std::to_string(i + 1) + "_";
    auto& c = s.cards[i];
    c.present = toU64(get(p + "present"), c.present) != 0;
    c.cap_mb = toU64(get(p + "cap_mb"), c.cap_mb);
    c.free_mb = toU64(get(p + "free_mb"), c.free_mb);
    if (has(p + "label")) c.label = get(p + "label");
  }
  if (has("no_card_style")) s.no_card_style = get("no_card_style");
  s.quality = static_cast<uint32_t>(toU64(get("quality"), s.quality));
  // A given list replaces the default one, hence the clear. Empty parts are skipped, and a part
  // that is no number is stored as 0.
  if (has("quality_desc")) {
    s.quality_desc.clear();
    std::stringstream ss(get("quality_desc"));
    std::string part;
    while (std::getline(ss, part, ','))
      if (!part.empty()) s.quality_desc.push_back(static_cast<uint32_t>(toU64(part, 0)));
  }
  s.refuse_quality = static_cast<uint32_t>(toU64(get("refuse_quality"), 0));
  s.shots_override = toI64(get("shots"), -1);
  s.counter = static_cast<int>(toI64(get("counter"), 1));
  s.saveto = static_cast<uint32_t>(toU64(get("saveto"), 1));
  s.host_capacity_set = toU64(get("host_capacity_set"), 0) != 0;
  s.claim = toU64(get("claim"), 0) != 0;
  s.list_empty = static_cast<int>(toI64(get("list_empty"), 0));
  s.saveto_resets = toU64(get("saveto_resets"), 1) != 0;
  s.added_on_register = toU64(get("added_on_register"), 0) != 0;
  s.auto_power_off_s = static_cast<int>(toI64(get("auto_power_off_s"), 0));
  s.warn_before_off_s = static_cast<int>(toI64(get("warn_before_off_s"), 10));
  s.replay_spacing_ms = static_cast<int>(toI64(get("replay_spacing_ms"), 20));
  s.replay_card_frames = toU64(get("replay_card_frames"), 0) != 0;
  s.card_mode_transfer = toU64(get("card_mode_transfer"), 0) != 0;
  if (has("pair_order")) s.pair_order = get("pair_order");
  if (has("raw_ext")) s.raw_ext = get("raw_ext");
  s.raw_size = toU64(get("raw_size"), s.raw_size);
  s.avg_frame_bytes = toU64(get("avg_frame_bytes"), s.avg_frame_bytes);
  // The average leaves parse as at least 1 even when the text says 0, so code that divides by it
  // can rely on that.
  if (s.avg_frame_bytes == 0) s.avg_frame_bytes = 1;
  s.download_rate_kbps = static_cast<int>(toI64(get("download_rate_kbps"), 0));
  s.load_delay_s = static_cast<int>(toI64(get("load_delay_s"), 0));
  s.next_frame_id = toU64(get("next_frame_id"), 1);
  s.delivered = toU64(get("delivered"), 0);
  s.card_only = toU64(get("card_only"), 0);
  s.cancelled_card = toU64(get("cancelled_card"), 0);
  s.lost = toU64(get("lost"), 0);
  size_t n = toU64(get("injections"), 0);
  for (size_t i = 0; i < n; ++i) {
    std::stringstream ss(get("inj" + std::to_string(i)));
    std::vector<std::string> f;
    std::string part;
    while (std::getline(ss, part, ',')) f.push_back(part);
    // Six fields are enough; the seventh, with_ref, is then false. A missing or short entry is
    // skipped, so the list can end up shorter than the announced count.
    if (f.size() < 6) continue;
    Injection j;
    j.entry = f[0];
    j.kind = f[1];
    j.code = static_cast<uint32_t>(toU64(f[2], 0));
    try {
      j.secs = std::stod(f[3]);
    } catch (...) {
      j.secs = 0;
    }
    j.n = static_cast<int>(toI64(f[4], 1));
    j.skip = static_cast<int>(toI64(f[5], 0));
    j.with_ref = f.size() > 6 && f[6] == "1";
    s.injections.push_back(j);
  }
  s.dl_fail_at = toU64(get("dl_fail_at"), 0);
  s.dl_fail_code = static_cast<uint32_t>(toU64(get("dl_fail_code"), kErrInjected));
  s.dl_fail_n = static_cast<int>(toI64(get("dl_fail_n"), 0));
  s.cmd_file = get("cmd_file");
  s.cmd_lines_started = toU64(get("cmd_lines_started"), 0);
  return s;
}

std::string syntheticJpeg(const std::string& tag) {
  // An 8x8 mid-grey baseline image: one DC and one AC Huffman code of one bit
  // each, so the whole scan is a single byte.
  std::string j;
  auto bytes = [&](std::initializer_list<int> v) {
    for (int b : v) j.push_back(static_cast<char>(b));
  };
  bytes({0xFF, 0xD8});
  bytes({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
         0x00, 0x00});
  std::string com = tag.substr(0, 60000);
  // A JPEG segment length counts its own two bytes. A tag of 300 characters gives 302, written as
  // 0x01 0x2E; the cut at 60000 keeps the length within 16 bits.
  size_t len = com.size() + 2;
  bytes({0xFF, 0xFE, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)});
  j += com;
  bytes({0xFF, 0xDB, 0x00, 0x43, 0x00});
  // These 64 values complete the announced 0x43, or 67, bytes: two for the length, one before the
  // table and the table itself.
  for (int i = 0; i < 64; ++i) j.push_back(1);
  bytes({0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00});
  bytes({0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  bytes({0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  bytes({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  // Both one-bit codes are 0 and the six spare bits are filled with ones, giving 00111111, or
  // 0x3F.
  bytes({0x3F});
  bytes({0xFF, 0xD9});
  return j;
}

std::string syntheticRaw(const std::string& tag, uint64_t size) {
  std::string r = "ORVRAW1\n" + tag + "\n";
  // Setting the low bit keeps the seed from being zero, on which the shifts and xors below would
  // stay for ever. The same tag gives the same bytes with the same standard library.
  uint64_t x = std::hash<std::string>{}(tag) | 1;
  while (r.size() < size) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    r.push_back(static_cast<char>(x & 0xFF));
  }
  // A size under 16 does not cut the header. With an eight-character tag the header is 17 bytes:
  // size 16 cuts it to 16, size 10 still returns all 17.
  if (r.size() > size && size >= 16) r.resize(size);
  return r;
}

}  // namespace orvanta::simcam
