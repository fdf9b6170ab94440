#pragma once
// The guided tour joined to the main window, Settings, the list's tags, the
// target folder's choice and the online side.
#include <memory>

class OrvantaAppDelegate;
class OrvantaCoachTour;

std::unique_ptr<OrvantaCoachTour> orvanta_make_tour(OrvantaAppDelegate& app);
// A target folder was applied: the album line names it and a running tour redraws.
void orvanta_after_target_applied(OrvantaAppDelegate& app);
