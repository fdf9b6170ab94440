#include "list/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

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
