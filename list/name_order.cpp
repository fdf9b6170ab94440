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

std::vector<int64_t> OrvantaLocalizedNameOrder::ranks(const std::vector<std::string_view>& names) {
  // Keys of names no longer shown are let go once they outnumber the shown.
  if (_keys.size() > 2 * names.size() + 1024) {
    _index.clear();
    _keys.clear();
    _ranks.clear();
  }
  std::vector<std::size_t> at(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = _index.find(names[i]);
    if (it == _index.end()) {
      it = _index.emplace(std::string(names[i]), _keys.size()).first;
      _keys.push_back(keyOf(names[i]));
      _ranked = false;
    }
    at[i] = it->second;
  }
  if (!_ranked) rank();
  std::vector<int64_t> out(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out[i] = _ranks[at[i]];
  return out;
}

void OrvantaLocalizedNameOrder::rank() {
  std::vector<std::size_t> order(_keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return _keys[a].compare(_keys[b]) < 0; });
  _ranks.assign(_keys.size(), 0);
  int64_t r = 0;
  for (std::size_t j = 0; j < order.size(); ++j) {
    if (j > 0 && _keys[order[j - 1]].compare(_keys[order[j]]) != 0) ++r;
    _ranks[order[j]] = r;
  }
  _ranked = true;
}
