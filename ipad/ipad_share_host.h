#pragma once
// The application's side of the iPad share and the USB tunnel: the
// preferences, the main queue, the announcement through platform/discovery,
// and the one shared instance of each. Nothing here runs unless a controller
// is started; the application never starts one.
#include <memory>

#include "ipad/core/share.h"
#include "ipad/core/usb_tunnel.h"

class OrvantaPreferences;

// The share's preferences in the user's preferences file.
std::shared_ptr<orvanta::ipad::Preferences> orvanta_ipad_preferences(OrvantaPreferences& prefs);

// Announces the share as "_orvanta-tether._tcp" with its TXT record; the
// discovery layer's work hops to the main thread.
std::shared_ptr<orvanta::ipad::Announcer> orvanta_ipad_announcer();

// The main queue, and the rest of a share's setup as the application has it.
orvanta::ipad::ShareSetup orvanta_ipad_share_setup();

// "<Application Support>/<bundle identifier, else com.orvanta.tether>/ipad-pairings.txt"
std::string orvanta_ipad_keys_path();

// The one share (made on the first call, from any thread): the Target Folder
// from OrvantaLastTargetDir, the standard preferences, no fixed name.
std::shared_ptr<OrvantaIPadShare> orvanta_ipad_shared_share();
// The one tunnel: "/var/run/usbmuxd", the viewer's port 47816, 3 spare.
std::shared_ptr<OrvantaIPadUSB> orvanta_ipad_shared_usb();
