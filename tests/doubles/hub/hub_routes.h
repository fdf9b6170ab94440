#pragma once
// A venue hub's state request on a plain double: its key as the bearer (and
// as "k" when sent), 409 {"album_id"} for another album, the wait held.
#include <string>

#include "media_double.h"

namespace orvanta::test {

void installHubRoutes(MediaDouble& hub, const std::string& album, const std::string& key);

}  // namespace orvanta::test
