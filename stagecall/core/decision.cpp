/*
 * Decides whether a relay frame is ignored, applied, answered with a fetch or left to the venue
 * hub, by comparing its album, lineup and version with what the station holds. Beside that it
 * keeps sliding windows of push delays and clock offsets, turns ISO 8601 text into Unix
 * milliseconds and spaces out reconnects. The functions outside DelayStats keep no state between
 * calls.
 */
#include "stagecall/core/decision.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace orvanta::online::stage {

Decision decide(const Push& push, const Held& held) {
  auto out = [](int action, const char* reason, bool rows = false) { return Decision{action, rows, reason}; };
  const bool hello = push.t == "hello";
  if (!hello && push.t != "version") return out(kIgnore, "not a lineup message");
  // Only -1 skips this test. A held album of 0 still counts, so while no album is followed a push
  // naming album 5 is ignored.
  if (push.album >= 0 && held.album >= 0 && push.album != held.album) return out(kIgnore, "another album");
  if (held.viaHub) return out(kHub, "following the venue hub");
  // A chosen lineup outranks the one last seen; a result of 0 or less turns the lineup comparisons
  // below off.
  const int64_t lineup = held.chosenLineup > 0 ? held.chosenLineup : held.seenLineup;
  if (!push.hasState) {
    if (hello) return out(kFetch, "hello without a state (a gap)");
    if (lineup > 0 && push.lineup > 0 && push.lineup != lineup) return out(kIgnore, "another lineup");
    if (push.version > held.version) return out(kFetch, "newer version without a state");
    return out(kIgnore, "late or duplicate");
  }
  if (push.stateVersion < 0) return out(kFetch, "a state without a version");
  if (lineup > 0 && push.stateLineup > 0 && push.stateLineup != lineup) return out(kIgnore, "another lineup");
  // With no lineup chosen or seen there is nothing to compare the state's lineup with, so it is
  // fetched instead of applied. A hello is exempt and goes on to the version test.
  if (lineup <= 0 && !hello && push.stateLineup > 0 && held.chosenLineup <= 0 && held.seenLineup < 0)
    return out(kFetch, "lineup not known yet");
  if (push.stateVersion <= held.version) return out(kIgnore, "late or duplicate");
  // Any different content version counts, a lower one too; an absent one (-1) never reports
  // changed rows.
  const bool rows = push.stateContentVersion >= 0 && push.stateContentVersion != held.contentVersion;
  return out(kApply, "newer state", rows);
}

double DelayStats::clockOffset() const {
  if (offsets_.empty()) return 0;
  return *std::max_element(offsets_.begin(), offsets_.end());
}

void DelayStats::addOffset(double offset) {
  offsets_.push_back(offset);
  while (offsets_.size() > 20) offsets_.pop_front();
}

double DelayStats::sample(double at, double now) {
  // The offset moves local time onto the server's clock. With offset -40, now 1000 and at 900 the
  // delay is 60; a negative result becomes 0.
  const double delay = std::max(0.0, now + clockOffset() - at);
  samples_.push_back(delay);
  while (samples_.size() > 200) samples_.pop_front();
  ++count_;
  return delay;
}

double DelayStats::percentile(double p) const {
  const std::size_t n = samples_.size();
  if (n == 0) return 0;
  std::vector<double> sorted(samples_.begin(), samples_.end());
  std::sort(sorted.begin(), sorted.end());
  // Adding just under 1 and truncating rounds the rank up: p 50 of 5 delays gives 2.5, then
  // 3.499999, so the third smallest. The clamp keeps p 0 on the first.
  double rank = p / 100.0 * double(n) + 0.999999;
  rank = std::clamp(rank, 1.0, double(n));
  return sorted[std::size_t(rank) - 1];
}

double parseIsoMs(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  const char* s = text.c_str();
  // The separator is matched but not stored, so six fields are expected; %n records where the
  // fraction or zone begins.
  if (std::sscanf(s, "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      used <= 0)
    return -1;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return -1;
  std::size_t i = std::size_t(used);
  double fraction = 0;
  if (i < text.size() && text[i] == '.' && i + 1 < text.size()) {
    ++i;
    double scale = 0.1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  } else if (i < text.size() && text[i] == '.') {
    ++i;  // a point that ends the text
  }
  long zone = 0;
  if (i < text.size()) {
    const char c = text[i];
    if (c == '+' || c == '-') {
      int zh = 0, zm = 0;
      const char* z = s + i + 1;
      // "+02:00" matches here. "+0200" and "+02" fail at the colon and are read again without it,
      // where the hours alone are enough.
      if (std::sscanf(z, "%2d:%2d", &zh, &zm) != 2) {
        zh = zm = 0;
        if (std::sscanf(z, "%2d%2d", &zh, &zm) < 1) return -1;
      }
      const long seconds = long(zh) * 3600 + long(zm) * 60;
      // The sign is reversed because the zone is added to reach UTC: 12:00+02:00 gives -7200
      // seconds, so 10:00. Text without a zone is taken as UTC.
      zone = c == '+' ? -seconds : seconds;
    } else if (c != 'Z' && c != 'z') {
      return -1;
    }
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const time_t seconds = timegm(&tm);
  // timegm answers -1 both for failure and for the last second of 1969, so that one second is let
  // through.
  if (seconds == time_t(-1) && !(year == 1969 && month == 12 && day == 31 && hour == 23 && minute == 59 && second == 59))
    return -1;
  return (double(seconds) + double(zone) + fraction) * 1000.0;
}

double reconnectDelay(int failures, double r) {
  static const double ladder[] = {1, 2, 5, 10, 30};
  const int index = std::clamp(failures, 0, 4);
  // The factor runs from 0.7 to 1.3: two failures wait 3.5 to 6.5 seconds, four or more 21 to 39.
  return ladder[index] * (0.7 + 0.6 * std::clamp(r, 0.0, 1.0));
}

}  // namespace orvanta::online::stage
