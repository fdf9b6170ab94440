#pragma once
#include <memory>

#include "sessions/shoot/shoot_sessions.h"

class OrvantaAppDelegate;

// Shoot sessions over the shell, the main window, the list, tethering and
// backup; parts of neighbours that are not built yet have least forms here.
OrvantaShootHooks orvanta_shoot_sessions_hooks(OrvantaAppDelegate& app);
std::unique_ptr<OrvantaShootSessions> orvanta_make_shoot_sessions(OrvantaAppDelegate& app);
// The online side's requests: a new shoot, an album switch, a resume.
void orvanta_observe_shoot_requests(OrvantaAppDelegate& app);
