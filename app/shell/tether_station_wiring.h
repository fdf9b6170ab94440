#pragma once
#include <memory>

#include "tether/station/station.h"

class OrvantaAppDelegate;

// The tethering facet's calls into the shell and the list.
OrvantaStationHooks orvanta_tether_station_hooks(OrvantaAppDelegate& app);
std::unique_ptr<OrvantaTetherStation> orvanta_make_tether_station(OrvantaAppDelegate& app);
