#pragma once
#include <memory>

#include "photoops/ops/photo_ops.h"

class OrvantaAppDelegate;

// Photo operations over the shell, the main window, the list, filing,
// tethering's preview and folder renames, and backup.
OrvantaPhotoOpsHooks orvanta_photo_ops_hooks(OrvantaAppDelegate& app);
std::unique_ptr<OrvantaPhotoOps> orvanta_make_photo_ops(OrvantaAppDelegate& app);
