#pragma once
#include "app/shell/main_menu.h"

class OrvantaAppDelegate;

// What the menu is built from: the display version, the backup legs, the
// experiments and the check marks read at launch.
OrvantaMainMenu::Setup orvanta_main_menu_setup(OrvantaAppDelegate& app);
// Once the menu is built: points the items at the operations that exist and
// binds the validation and the auto-connect check mark. Items of subsystems
// not built yet stay no-ops.
void orvanta_wire_main_menu(OrvantaMainMenu& menu, OrvantaAppDelegate& app);
