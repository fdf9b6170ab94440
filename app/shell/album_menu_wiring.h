#pragma once
// The album line's menu, built from the online side's albums, History and
// the list, and shown for a click or a keyboard activation.
#include <vector>

#include "kit/themed_menu.h"

class OrvantaAppDelegate;
class QWidget;

std::vector<OrvantaThemedMenuEntry> orvanta_album_menu_entries(OrvantaAppDelegate& app);
void orvanta_brand_album_clicked(OrvantaAppDelegate& app, QWidget* clickableArea, bool byMouse);
