#pragma once
// Short texts of the online status card.
#include <string>

namespace orvanta::online {

// A wait as the card shows it: whole seconds ("45s") up to 89, then minutes
// rounded up ("2 min"); never less than "1s".
std::string retry_in_text(double seconds);

}  // namespace orvanta::online
