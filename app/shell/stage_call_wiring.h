#pragma once
// Veriz Arad's list side joined to the application: its hooks over the
// shell, the main window and the list, and the observers and menu items
// that reach it.
#include <memory>

class OrvantaAppDelegate;
class OrvantaStageCall;

std::unique_ptr<OrvantaStageCall> orvanta_make_stage_call(OrvantaAppDelegate& app);
