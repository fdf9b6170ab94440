#include "online/account/core/card_text.h"

#include <cmath>
#include <limits>

namespace orvanta::online {

std::string retry_in_text(double seconds) {
  // Rounded up to whole seconds; a NaN or a wait beyond reach stays in range.
  const double up = std::trunc(seconds + 0.999);
  const long long n = std::isnan(up) ? 0 : up > 1e15 ? 1000000000000000LL : up < -1e15 ? 0 : (long long)up;
  const long long s = n >= 2 ? n : 1;
  if (n <= 89) return std::to_string(s) + "s";
  return std::to_string((s + 59) / 60) + " min";
}

}  // namespace orvanta::online
