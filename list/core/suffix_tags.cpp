/*
 * Builds folder names from names and capture tags, and takes them apart again. Cleaning is applied
 * both when a tag is built and when a name is stripped, so suffixes meet names in the same form.
 * One stripping loop serves the base name functions, and the folder name is made by stripping
 * first and appending after, so tags do not pile up. The tag builders share one step that cleans
 * and cuts, and nothing is kept between calls.
 */
#include "list/core/suffix_tags.h"

#include "base/text.h"
#include "list/core/text_util.h"

namespace {

bool replacedByFolderCleaner(unsigned char c) {
  if (c < 0x20) return true;
  switch (c) {
    case '/': case ':': case '\\': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string orvantaCleanTagSuffix(std::string_view suffix) {
  std::string out(suffix);
  bool ascii = true;
  // Going byte by byte cannot damage a multi-byte character, because all its bytes are 0x80 or
  // above and the replaced ones are ASCII.
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (replacedByFolderCleaner(u)) c = '-';
    if (u >= 0x80) ascii = false;
  }
  if (ascii) return out;
  return orvanta_nfc(out);
}

std::string orvanta_strip_tag_suffixes(std::string_view name,
                                       const std::vector<std::string>& suffixes,
                                       std::set<std::string>* stripped) {
  std::vector<std::string> clean;
  clean.reserve(suffixes.size());
  for (const auto& s : suffixes)
    if (!s.empty()) clean.push_back(orvantaCleanTagSuffix(s));

  std::string current = orvanta_nfc(name);
  while (true) {
    const std::string* best = nullptr;
    for (const auto& s : clean) {
      // The suffix must be shorter than what is left, so the name "_BW" with the suffix "_BW"
      // stays whole. Empty suffixes were dropped above; one would match for ever without
      // shortening anything.
      if (s.size() >= current.size() || !std::string_view(current).ends_with(s)) continue;
      // With "_BW" and "_X_BW" known, "Ann_X_BW" loses "_X_BW" in one cut and only that one is
      // collected.
      if (!best || s.size() > best->size()) best = &s;
    }
    if (!best) return current;
    if (stripped) stripped->insert(*best);
    current.resize(current.size() - best->size());
  }
}

std::string orvantaBaseName(std::string_view name, const std::vector<OrvantaSuffixTag>& tags,
                            std::set<std::string>* collected) {
  std::vector<std::string> suffixes;
  suffixes.reserve(tags.size());
  for (const auto& t : tags) suffixes.push_back(t.suffix);
  return orvanta_strip_tag_suffixes(name, suffixes, collected);
}

std::string orvantaBaseNameByStrippingTags(std::string_view name,
                                           const std::vector<OrvantaSuffixTag>& tags) {
  return orvantaBaseName(name, tags, nullptr);
}

std::string enabledSuffixString(const std::vector<OrvantaSuffixTag>& tags) {
  std::string out;
  for (const auto& t : tags)
    if (t.on) out += t.suffix;
  return out;
}

std::string suffixedFolderNameFor(std::string_view cleanedName,
                                  const std::vector<OrvantaSuffixTag>& tags) {
  // With "_BW" on and "_HD" off, "Ann_HD" becomes "Ann" and then "Ann_BW"; passing "Ann_BW" in
  // again gives the same result.
  std::string base = orvantaBaseNameByStrippingTags(cleanedName, tags);
  if (base.empty()) base = std::string(cleanedName);
  return base + enabledSuffixString(tags);
}

namespace {

OrvantaSuffixTag normalized(std::string_view label, std::string_view suffix, bool on) {
  // The suffix is cleaned before it is cut, so the limit counts composed characters.
  return {orvanta_utf16_prefix(label, kOrvantaTagLabelMax),
          orvanta_utf16_prefix(orvantaCleanTagSuffix(suffix), kOrvantaTagSuffixMax), on};
}

}  // namespace

std::vector<OrvantaSuffixTag> orvantaTagsFromStored(const std::vector<OrvantaStoredTag>& stored) {
  std::vector<OrvantaSuffixTag> tags;
  for (const auto& e : stored) {
    // Counts accepted tags, so a skipped entry does not use up a place.
    if (tags.size() == kOrvantaMaxTags) break;
    if (!e.isDictionary || !e.label || e.label->empty()) continue;
    tags.push_back(normalized(*e.label, e.suffix.value_or(std::string()), e.on));
  }
  return tags;
}

std::vector<OrvantaSuffixTag> orvantaNormalizedTags(const std::vector<OrvantaSuffixTag>& tags) {
  std::vector<OrvantaSuffixTag> out;
  for (const auto& t : tags) {
    if (out.size() == kOrvantaMaxTags) break;
    if (t.label.empty()) continue;
    out.push_back(normalized(t.label, t.suffix, t.on));
  }
  return out;
}

std::vector<OrvantaSuffixTag> orvantaTagsFromSheet(
    const std::vector<std::pair<std::string, std::string>>& rows,
    const std::vector<OrvantaSuffixTag>& oldTags) {
  std::vector<OrvantaSuffixTag> tags;
  for (std::size_t i = 0; i < rows.size() && i < kOrvantaMaxTags; ++i) {
    const std::string label = orvanta_trim(rows[i].first);
    if (label.empty()) continue;
    // The row index is used, not the position in the result: when row 0 is blank, the tag from row
    // 1 still takes the state of old tag 1.
    const bool on = i < oldTags.size() && oldTags[i].on;
    tags.push_back(normalized(label, orvanta_trim(rows[i].second), on));
  }
  return tags;
}
