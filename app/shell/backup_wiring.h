#pragma once
#include <memory>

#include "backup/backup.h"

class OrvantaAppDelegate;

// The backup legs' calls into the shell, the list, filing and the photo
// operations, as far as those exist.
OrvantaBackupHooks orvanta_backup_hooks(OrvantaAppDelegate& app);

// The backup facet of the installed application, with the user's preferences.
std::unique_ptr<OrvantaBackup> orvanta_make_backup(OrvantaAppDelegate& app);
