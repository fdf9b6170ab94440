#include "list/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "list/display/table_display.h"

namespace {

const std::vector<std::string> kNames = {
    "bob", "BOB", "Bob", "\xC3\x89mile", "emile", "Emile", "Eve", "Zo\xC3\xAB", "zoe", "\xC3\x85sa", "Asa",
    "\xC3\x96" "berg", "Ober", "stra\xC3\x9F" "e", "strasse", "Anna", "anna b", "Anna-Lena", "Anna Lena",
    "\xC4\xB0" "pek", "ipek", "\xC4\xB1" "rmak", "Irmak", "\xC3\x86" "ther", "Aether", "Rene\xCC\x81",
    "Ren\xC3\xA9", "Chloe", "Ch\xC3\xB6" "e", "Cz", "10 Ada", "9 Ada", "", " ", "\xE6\x9D\x8E", "\xD0\x90\xD0\xBD\xD1\x8F",
    "Person 12 Lee-\xC3\x89va", "Person 120 Lee-\xC3\x89va"};

std::vector<std::string_view> views(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

}  // namespace

// The ranks must order names exactly as the collator's own comparison does,
// accents, case and each locale's letters included; names it calls equal
// share a rank.
TEST(LocalizedNameOrder, RanksFollowTheCollatorInEveryLocale) {
  for (const char* locale : {"C", "en_US", "de_DE", "sv_SE", "tr_TR", "fr_FR", "cs_CZ"}) {
    SCOPED_TRACE(locale);
    const QLocale l{QString::fromLatin1(locale)};
    QCollator collator(l);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto cmp = [&](const std::string& a, const std::string& b) {
      return collator.compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                              QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())));
    };
    OrvantaLocalizedNameOrder order(l);
    const std::vector<int64_t> ranks = order.ranks(views(kNames));
    ASSERT_EQ(ranks.size(), kNames.size());
    for (std::size_t a = 0; a < kNames.size(); ++a)
      for (std::size_t b = 0; b < kNames.size(); ++b) {
        const int want = cmp(kNames[a], kNames[b]);
        const int64_t got = ranks[a] - ranks[b];
        EXPECT_EQ(want < 0, got < 0) << kNames[a] << " / " << kNames[b];
        EXPECT_EQ(want == 0, got == 0) << kNames[a] << " / " << kNames[b];
      }
  }
}

TEST(LocalizedNameOrder, NewNamesAndForgottenOnesKeepTheOrder) {
  const QLocale l{QStringLiteral("de_DE")};
  OrvantaLocalizedNameOrder order(l);
  auto sorted = [&](const std::vector<std::string>& names) {
    const auto r = order.ranks(views(names));
    std::vector<std::size_t> idx(names.size());
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return r[a] < r[b]; });
    std::vector<std::string> out;
    for (auto i : idx) out.push_back(names[i]);
    return out;
  };
  EXPECT_EQ(sorted({"Zoe", "anna", "Ben"}), (std::vector<std::string>{"anna", "Ben", "Zoe"}));
  EXPECT_EQ(sorted({"Zoe", "\xC3\x84nne", "anna", "Ben"}),  // a new name ranks among the known
            (std::vector<std::string>{"anna", "\xC3\x84nne", "Ben", "Zoe"}));
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("Name " + std::to_string(i));
  ASSERT_EQ(sorted(many).size(), many.size());
  // Far fewer names than keys held: the old keys go, the order stays right.
  EXPECT_EQ(sorted({"b", "A", "c"}), (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(sorted({"Name 2", "Name 10"}), (std::vector<std::string>{"Name 10", "Name 2"}));
}

// Calls that give the last call's names again, some of them in other places,
// edited or new, and lists far shorter (the kept keys let go): every call's
// ranks order its names as a fresh order would.
TEST(LocalizedNameOrder, RepeatedMovedAndEditedNamesRankAsFresh) {
  const QLocale l{QStringLiteral("sv_SE")};
  OrvantaLocalizedNameOrder kept(l);
  std::vector<std::string> names = kNames;
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (int call = 0; call < 60; ++call) {
    SCOPED_TRACE(call);
    switch (call % 6) {
      case 0: break;  // the same names again
      case 1: std::rotate(names.begin(), names.begin() + 1, names.end()); break;
      case 2: names[next() % names.size()] += "x"; break;
      case 3: names.insert(names.begin() + next() % names.size(), "Name " + std::to_string(next())); break;
      case 4: names.erase(names.begin() + next() % names.size()); break;
      case 5:
        if (call % 12 == 5)
          for (int i = 0; i < 1500; ++i) names.push_back("Many " + std::to_string(i));
        else
          names.resize(kNames.size() / 2);
        break;
    }
    const std::vector<int64_t> got = kept.ranks(views(names));
    OrvantaLocalizedNameOrder fresh(l);
    const std::vector<int64_t> want = fresh.ranks(views(names));
    ASSERT_EQ(got.size(), names.size());
    for (std::size_t a = 0; a < names.size(); a += 1 + names.size() / 60)
      for (std::size_t b = 0; b < names.size(); ++b) {
        ASSERT_EQ(got[a] < got[b], want[a] < want[b]) << names[a] << " / " << names[b];
        ASSERT_EQ(got[a] == got[b], want[a] == want[b]) << names[a] << " / " << names[b];
      }
  }
}

// A loaded list's keys are made on another thread and handed over; the list
// may be edited before the first keystroke or sort. Matches and order must be
// those of keys made when first asked for.
TEST(LocalizedNameOrder, KeysMadeAtLoadGiveWhatLazyKeysGive) {
  const QLocale l{QStringLiteral("de_DE")};
  std::vector<OrvantaDisplayRow> loaded;
  for (std::size_t i = 0; i < kNames.size(); ++i)
    loaded.push_back({kNames[i], i % 3 ? "" : "Stra\xC3\x9F" "e " + std::to_string(i), std::to_string(i % 4)});
  loaded.push_back({});  // a row of no cells
  loaded.push_back({"Only a name"});

  std::vector<OrvantaTableDisplay::SearchText> texts;
  OrvantaLocalizedNameOrder made(l);
  std::thread([&] {
    texts = OrvantaTableDisplay::makeSearchTexts(loaded);
    made.ranks(OrvantaTableDisplay::sortNames(loaded));
  }).join();

  std::vector<OrvantaDisplayRow> edited = loaded;
  edited[3][0] = "\xC3\x84" "mile";        // renamed
  edited[5][1] = "\xC3\x89t\xC3\xA9 note";  // a note written
  edited.insert(edited.begin() + 1, OrvantaDisplayRow{"\xC3\x85" "ke", "", "0"});
  edited.erase(edited.begin() + 10);

  for (const auto* rows : {&loaded, &edited}) {
    for (const char* query :
         {"e", "\xC3\x89", "stra\xC3\x9F", "STRASSE", "\xC3\xA4mile", "\xC3\xA9t\xC3\xA9", "ke", "name"}) {
      SCOPED_TRACE(query);
      OrvantaTableDisplay lazy, ahead;
      ahead.adoptSearchTexts(texts);
      lazy.rebuild(*rows, query);
      ahead.rebuild(*rows, query);
      EXPECT_EQ(ahead._filteredRows, lazy._filteredRows);
    }
    for (int mode : {1, 2}) {
      OrvantaLocalizedNameOrder kept = made, fresh(l);
      OrvantaTableDisplay lazy, ahead;
      lazy._sortMode = ahead._sortMode = mode;
      lazy.rebuild(*rows, "", [&](const std::vector<std::string_view>& n) { return fresh.ranks(n); });
      ahead.rebuild(*rows, "", [&](const std::vector<std::string_view>& n) { return kept.ranks(n); });
      EXPECT_EQ(ahead._filteredRows, lazy._filteredRows);
    }
  }
}
