#pragma once
// Binary property lists ("bplist00") written by hand, so a test can make the
// ones libplist never writes: NULs inside keys, deep nesting, shared and
// circular references.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvanta::test {

class BinaryPlist {
 public:
  // Objects are numbered in the order they are added; refs name them.
  std::size_t ascii(const std::string& text) { return add(marker(0x5, text.size()) + text); }
  std::size_t utf16(const std::vector<uint16_t>& units) {
    std::string body;
    for (uint16_t u : units) body += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    return add(marker(0x6, units.size()) + body);
  }
  std::size_t integer(uint64_t v) {
    std::string o(1, '\x13');
    for (int i = 7; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return add(o);
  }
  // Containers are filled in later, once the objects they refer to exist.
  std::size_t array() { return container(false); }
  std::size_t dict() { return container(true); }
  void push(std::size_t array, std::size_t item) { find(array).values.push_back(item); }
  void set(std::size_t dict, std::size_t key, std::size_t value) {
    find(dict).keys.push_back(key);
    find(dict).values.push_back(value);
  }

  // The whole list with object `top` at its top (2-byte refs, 4-byte offsets).
  std::string bytes(std::size_t top = 0) const {
    std::vector<std::string> objects = objects_;
    for (const auto& c : containers_) {
      const std::size_t n = c.values.size();
      std::string o = marker(c.dict ? 0xD : 0xA, n);
      for (std::size_t k : c.keys) o += ref(k);
      for (std::size_t v : c.values) o += ref(v);
      objects[c.index] = o;
    }
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (const auto& o : objects) {
      offsets.push_back(static_cast<uint32_t>(out.size()));
      out += o;
    }
    const uint64_t table = out.size();
    for (uint32_t off : offsets) out += be(off, 4);
    std::string trailer(6, '\0');
    trailer += {'\x04', '\x02'};
    trailer += be(objects.size(), 8) + be(top, 8) + be(table, 8);
    return out + trailer;
  }

 private:
  struct Container {
    std::size_t index;
    bool dict;
    std::vector<std::size_t> keys, values;
  };
  std::size_t container(bool dict) {
    const std::size_t index = add({});
    where_[index] = containers_.size();
    containers_.push_back({index, dict, {}, {}});
    return index;
  }
  Container& find(std::size_t index) { return containers_[where_.at(index)]; }
  std::size_t add(std::string o) {
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
  }
  static std::string be(uint64_t v, int size) {
    std::string o;
    for (int i = size - 1; i >= 0; --i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return o;
  }
  static std::string marker(unsigned type, std::size_t count) {
    if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
    return std::string(1, static_cast<char>(type << 4 | 0xF)) + '\x12' + be(count, 4);
  }
  static std::string ref(std::size_t index) { return be(index, 2); }

  std::vector<std::string> objects_;
  std::vector<Container> containers_;
  std::map<std::size_t, std::size_t> where_;  // object → its place in containers_
};

}  // namespace orvanta::test
