#pragma once
#include <memory>

class OrvantaAppDelegate;
class OrvantaSelfUpdate;
class OrvantaSettings;

// The self-update facet with its hooks bound to the shell, the list, filing
// and photo operations.
std::unique_ptr<OrvantaSelfUpdate> orvanta_make_self_update(OrvantaAppDelegate& app);
// The General section's "Updates" group: its button and its refresh.
void orvanta_wire_update_settings(OrvantaSettings& settings, OrvantaAppDelegate& app);
