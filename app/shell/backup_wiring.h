#pragma once
#include <functional>
#include <memory>

#include "backup/backup.h"

class OrvantaAppDelegate;
class OrvantaMainMenu;
class OrvantaShell;

// The backup legs' calls into the shell, the list, filing and the photo
// operations, as far as those exist.
OrvantaBackupHooks orvanta_backup_hooks(OrvantaAppDelegate& app);

// The backup facet of the installed application, with the user's preferences.
std::unique_ptr<OrvantaBackup> orvanta_make_backup(OrvantaAppDelegate& app);

// Queued copies follow the paths moved (from, to), and copies made move along.
// `mirrored`: once the legs' copies have moved too.
void orvanta_relocate_backups(OrvantaAppDelegate& app, const std::vector<std::pair<QString, QString>>& pairs,
                              std::function<void()> mirrored = {});

// The Backup menu's items.
void orvanta_wire_backup_menu(OrvantaMainMenu& menu, OrvantaAppDelegate& app);

// The log-in a share asks for, in the application's sheet (user, domain when
// asked, password); none when the operator cancels or closes it.
std::optional<orvanta::netfs::Login> orvanta_backup_login_sheet(OrvantaShell& shell,
                                                                const orvanta::netfs::LoginQuestion& question);
