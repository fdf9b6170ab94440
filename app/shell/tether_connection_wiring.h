#pragma once
#include "tether/connection/tether.h"

class OrvantaAppDelegate;

// The camera connection's calls into the shell and the other facets.
OrvantaTetherHooks orvanta_tether_connection_hooks(OrvantaAppDelegate& app);

// The connection of the installed application: its worker and SDK, the
// system's processes and the user's preferences.
std::unique_ptr<OrvantaTether> orvanta_make_tether_connection(OrvantaAppDelegate& app);
