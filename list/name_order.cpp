/*
 * Gives names sortable numbers: ranks() finds or makes a key index for each name, has rank() sort
 * the keys if a new one came in, and reads the numbers back by index. One index addresses _keys,
 * _nameEnds and _ranks, and _slots and _lastAt hold such indices too, so these grow together and
 * must be cleared together.
 */
#include "list/name_order.h"

#include <algorithm>
#include <numeric>

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

OrvantaLocalizedNameOrder::OrvantaLocalizedNameOrder(const QLocale& locale) : _collator(locale) {
  _collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Qt's sort keys of the C locale compare case-sensitively even when the
  // collator does not.
  _foldFirst = _collator.sortKey(QStringLiteral("a")).compare(_collator.sortKey(QStringLiteral("A"))) != 0;
}

QCollatorSortKey OrvantaLocalizedNameOrder::keyOf(std::string_view name) const {
  return _collator.sortKey(_foldFirst ? text(name).toCaseFolded() : text(name));
}

int OrvantaLocalizedNameOrder::compare(std::string_view a, std::string_view b) const {
  return keyOf(a).compare(keyOf(b));
}

// With "Al" and "Bo" stored, _names is "AlBo" and _nameEnds is 2, 4, so key 1 covers bytes 2 to 4.
std::string_view OrvantaLocalizedNameOrder::nameOf(std::size_t key) const {
  const std::size_t begin = key == 0 ? 0 : _nameEnds[key - 1];
  return std::string_view(_names).substr(begin, _nameEnds[key] - begin);
}

void OrvantaLocalizedNameOrder::growSlots() {
  std::vector<Slot> old = std::move(_slots);
  // The size stays a power of two (1024, 2048, ...), which the mask needs.
  _slots.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
  const std::size_t mask = _slots.size() - 1;
  for (const Slot& s : old) {
    if (s.key == 0) continue;
    std::size_t p = s.hash & mask;
    while (_slots[p].key != 0) p = (p + 1) & mask;
    _slots[p] = s;
  }
}

std::size_t OrvantaLocalizedNameOrder::keyIndexOf(std::string_view name) {
  // Growing first keeps at least half the slots empty, so the probe below always ends; with 1024
  // slots the 513th key triggers it.
  if ((_keys.size() + 1) * 2 > _slots.size()) growSlots();
  const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
  const std::size_t mask = _slots.size() - 1;
  for (std::size_t p = hash & mask;; p = (p + 1) & mask) {
    Slot& s = _slots[p];
    if (s.key == 0) {
      s = {static_cast<uint32_t>(_keys.size() + 1), hash};
      _names.append(name);
      _nameEnds.push_back(_names.size());
      _keys.push_back(keyOf(name));
      _ranked = false;
      return _keys.size() - 1;
    }
    if (s.hash == hash && nameOf(s.key - 1) == name) return s.key - 1;
  }
}

std::vector<int64_t> OrvantaLocalizedNameOrder::ranks(const std::vector<std::string_view>& names) {
  // Keys of names no longer shown are let go once they outnumber the shown.
  if (_keys.size() > 2 * names.size() + 1024) {
    _names.clear();
    _nameEnds.clear();
    _slots.clear();
    _keys.clear();
    _ranks.clear();
    // Its indices point into the names just cleared, and the loop below would read through them.
    _lastAt.clear();
  }
  std::vector<std::size_t> at(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    at[i] = i < _lastAt.size() && nameOf(_lastAt[i]) == names[i] ? _lastAt[i] : keyIndexOf(names[i]);
  if (!_ranked) rank();
  std::vector<int64_t> out(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out[i] = _ranks[at[i]];
  _lastAt = std::move(at);
  return out;
}

void OrvantaLocalizedNameOrder::rank() {
  std::vector<std::size_t> order(_keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return _keys[a].compare(_keys[b]) < 0; });
  _ranks.assign(_keys.size(), 0);
  int64_t r = 0;
  for (std::size_t j = 0; j < order.size(); ++j) {
    // Only a differing neighbour raises the rank: keys for "a", "A", "b" get 0, 0, 1.
    if (j > 0 && _keys[order[j - 1]].compare(_keys[order[j]]) != 0) ++r;
    _ranks[order[j]] = r;
  }
  _ranked = true;
}
