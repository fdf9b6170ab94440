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
#include <vector>

class OrvantaLocalizedNameOrder {
 public:
  explicit OrvantaLocalizedNameOrder(const QLocale& locale = QLocale());

  // One rank per name, in the names' order: a lower rank sorts first, and
  // names the comparison calls equal get the same rank. One thread at a
  // time: an order keyed elsewhere (a loaded list's names, off the main
  // thread) is moved to where it is used.
  std::vector<int64_t> ranks(const std::vector<std::string_view>& names);

  // The comparison the ranks follow: <0, 0, >0.
  int compare(std::string_view a, std::string_view b) const;

 private:
  QCollatorSortKey keyOf(std::string_view name) const;
  // The index of the name's key, made now when the name is new.
  std::size_t keyIndexOf(std::string_view name);
  std::string_view nameOf(std::size_t key) const;
  void growSlots();
  void rank();

  QCollator _collator;
  bool _foldFirst = false;  // the collator's keys keep case (the C locale): fold it away first
  // Every name with a key, end to end, found through an open-addressed table
  // of (key + 1, hash): a lookup touches one slot and the name's bytes.
  std::string _names;
  std::vector<std::size_t> _nameEnds;
  struct Slot {
    uint32_t key = 0;  // 0: empty
    uint32_t hash = 0;
  };
  std::vector<Slot> _slots;
  std::vector<QCollatorSortKey> _keys;
  std::vector<int64_t> _ranks;
  bool _ranked = true;
  // The keys of the last call's names, in its order: a re-sort or a refresh
  // of a sorted table gives the same names in the same places, and a name
  // found where it was needs no lookup.
  std::vector<std::size_t> _lastAt;
};
