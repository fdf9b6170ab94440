#pragma once
#include <memory>

#include "tether/filing/capture_filing.h"

class OrvantaAppDelegate;

// Capture filing's calls into the shell and the list, as far as those exist.
OrvantaFilingHooks orvanta_capture_filing_hooks(OrvantaAppDelegate& app);

// The filing of the installed application, with the user's preferences.
std::unique_ptr<OrvantaCaptureFiling> orvanta_make_capture_filing(OrvantaAppDelegate& app);
