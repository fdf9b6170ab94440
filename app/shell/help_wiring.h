#pragma once
#include <memory>

#include "sessions/help/help_windows.h"

// The help documents in the kit's fonts and named colours.
OrvantaHelpStyle orvanta_help_kit_style();
// What the manual states of this installation: its version and the visible
// Settings sections.
OrvantaHelpFacts orvanta_help_facts();
std::unique_ptr<OrvantaHelp> orvanta_make_help();
