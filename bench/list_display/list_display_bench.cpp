// The names table on 10 000 names: every keystroke in the search field
// rebuilds the display rows, and a header click sorts them, by the
// application's localized order. Baselines, in the same run: a plain
// byte-wise substring scan of the names, and a byte-wise stable sort of them.
// A sort is timed on the list as the last sort saw it (a header click, a
// sorted table refreshed) and with every name moved to another place.
// The first keystroke and the first sort after a list loads are timed with
// the keys the load made off the main thread (made, untimed, before each
// round) and, printed only, with none made (a keystroke before they arrive).
// Lanes run interleaved; figures are medians. The last line holds the ratios.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "list/display/table_display.h"
#include "list/name_order.h"

namespace {

constexpr int kNames = 10000;

std::vector<OrvantaDisplayRow> makeRows() {
  std::vector<OrvantaDisplayRow> v;
  v.reserve(kNames);
  for (int i = 0; i < kNames; ++i)
    v.push_back({"Person " + std::to_string((i * 7919) % kNames) + " Lee-\xC3\x89va", i % 7 ? "" : "Front row",
                 std::to_string(i % 40), i % 3 ? "" : "1", "", "", "Section " + std::to_string(i / 500)});
  return v;
}

}  // namespace

int main() {
  const std::vector<OrvantaDisplayRow> rows = makeRows();
  const QLocale locale(QStringLiteral("en_US"));
  orvanta::bench::Rounds r;

  std::vector<int64_t> found;
  r.lane("plain substring scan (baseline)", [&] {
    found.clear();
    for (int64_t m = 0; m < kNames; ++m)
      if (rows[static_cast<std::size_t>(m)][0].find("Lee-\xC3\x89va 12") != std::string::npos) found.push_back(m);
  });
  OrvantaTableDisplay searching;
  searching.rebuild(rows, "lee-\xC3\xA9va 1");  // the keystroke before
  r.lane("search keystroke", [&] { searching.rebuild(rows, "lee-\xC3\xA9va 12"); });
  r.lane("search, first keystroke on a new list", [&] {
    OrvantaTableDisplay fresh;
    fresh.rebuild(rows, "lee-\xC3\xA9va 12");
  });
  std::unique_ptr<OrvantaTableDisplay> loaded;
  std::vector<OrvantaTableDisplay::SearchText> madeTexts;
  r.lane(
      "search, first keystroke, keys made at load",
      [&] {
        loaded->adoptSearchTexts(std::move(madeTexts));
        loaded->rebuild(rows, "lee-\xC3\xA9va 12");
      },
      [&] {
        loaded = std::make_unique<OrvantaTableDisplay>();
        madeTexts = OrvantaTableDisplay::makeSearchTexts(rows);
      });

  std::vector<int64_t> order(kNames);
  r.lane("byte-wise stable sort (baseline)", [&] {
    for (int64_t i = 0; i < kNames; ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      return rows[static_cast<std::size_t>(a)][0] < rows[static_cast<std::size_t>(b)][0];
    });
  });
  OrvantaLocalizedNameOrder names(locale);
  auto ranks = [&](const std::vector<std::string_view>& n) { return names.ranks(n); };
  OrvantaTableDisplay sorting;
  sorting._sortMode = 1;
  sorting.rebuild(rows, "", ranks);  // the names' keys are made once
  r.lane("sort by name, localized", [&] { sorting.rebuild(rows, "", ranks); });
  // The names at other places than the last sort had them (a search, rows
  // moved): each is looked up by its text.
  std::vector<OrvantaDisplayRow> moved(rows.begin() + 1, rows.end());
  moved.push_back(rows.front());
  OrvantaLocalizedNameOrder movedNames(locale);
  auto movedRanks = [&](const std::vector<std::string_view>& n) { return movedNames.ranks(n); };
  OrvantaTableDisplay movedSorting;
  movedSorting._sortMode = 1;
  movedSorting.rebuild(moved, "", movedRanks);
  bool flip = false;
  r.lane("sort by name, localized, names moved", [&] {
    flip = !flip;
    movedSorting.rebuild(flip ? rows : moved, "", movedRanks);
  });
  // The load's order, keyed off the main thread, handed over before the sort.
  OrvantaLocalizedNameOrder loadedNames(locale);
  std::unique_ptr<OrvantaLocalizedNameOrder> madeNames;
  OrvantaTableDisplay firstSorting;
  firstSorting._sortMode = 1;
  r.lane(
      "sort by name, first after load, keys made at load",
      [&] {
        firstSorting.rebuild(rows, "", [&](const std::vector<std::string_view>& n) { return loadedNames.ranks(n); });
      },
      [&] {
        madeNames = std::make_unique<OrvantaLocalizedNameOrder>(locale);
        madeNames->ranks(OrvantaTableDisplay::sortNames(rows));
        std::swap(loadedNames, *madeNames);
      });
  r.lane("sort by name, localized, keys made anew", [&] {
    OrvantaLocalizedNameOrder cold(locale);
    sorting.rebuild(rows, "", [&](const std::vector<std::string_view>& n) { return cold.ranks(n); });
  });

  r.run(100);
  r.print();
  orvanta::bench::Verdict v;
  v.atMost("search keystroke / plain substring scan", r.ratio("search keystroke", "plain substring scan (baseline)"), 3);
  v.atMost("sort by name, localized / byte-wise stable sort",
           r.ratio("sort by name, localized", "byte-wise stable sort (baseline)"), 1.5);
  v.atMost("names moved / byte-wise stable sort",
           r.ratio("sort by name, localized, names moved", "byte-wise stable sort (baseline)"), 1.5);
  v.atMost("first keystroke after load / plain substring scan",
           r.ratio("search, first keystroke, keys made at load", "plain substring scan (baseline)"), 3);
  v.atMost("first sort after load / byte-wise stable sort",
           r.ratio("sort by name, first after load, keys made at load", "byte-wise stable sort (baseline)"), 2);
  return v.finish();
}
