#pragma once
// The names table's localized, case-insensitive order of names. A collation
// key costs microseconds to make, so each name's key is made once, when the
// name is first seen, and kept; the names seen get ranks, worked out again
// only when a new name arrives. A sort then compares numbers, not texts.
#include <QCollator>
#include <QLocale>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class OrvantaLocalizedNameOrder {
 public:
  explicit OrvantaLocalizedNameOrder(const QLocale& locale = QLocale());

  // One rank per name, in the names' order: a lower rank sorts first, and
  // names the comparison calls equal get the same rank. Main thread.
  std::vector<int64_t> ranks(const std::vector<std::string_view>& names);

  // The comparison the ranks follow: <0, 0, >0.
  int compare(std::string_view a, std::string_view b) const;

 private:
  QCollatorSortKey keyOf(std::string_view name) const;
  void rank();

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  QCollator _collator;
  bool _foldFirst = false;  // the collator's keys keep case (the C locale): fold it away first
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> _index;  // name -> key
  std::vector<QCollatorSortKey> _keys;
  std::vector<int64_t> _ranks;
  bool _ranked = true;
};
