#pragma once
// The end of a move of photos on disk (a folder rename, a move between
// names, a split, or one a killed run left to the next launch): the backup
// queues follow the new paths, the online side is told, and only once both
// have it does the operation's record go.
#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "tether/core/operation_journal.h"

class OrvantaNotificationCenter;

using OrvantaMovedPairs = std::vector<std::pair<QString, QString>>;
// Re-points the backup queues and moves the copies made; `mirrored` runs
// once the copies have moved.
using OrvantaRelocateBackups = std::function<void(const OrvantaMovedPairs&, std::function<void()> mirrored)>;

// Main thread. The backups and the online side hear of photos that moved
// inside the target folder; the record goes when the backups' copies have
// moved and the online side has written the new paths (at once when nobody
// answers).
void orvanta_finish_operation(const orvanta::tether::CarriedOutOperation& op, const QString& target,
                              const OrvantaRelocateBackups& relocateBackups,
                              OrvantaNotificationCenter& center);
// Several at once (the folders of one move between names): the backups hear
// of all their photos in one relocation, the online side of each folder.
void orvanta_finish_operations(const std::vector<orvanta::tether::CarriedOutOperation>& ops, const QString& target,
                               const OrvantaRelocateBackups& relocateBackups,
                               OrvantaNotificationCenter& center);

OrvantaMovedPairs orvanta_moved_pairs(const orvanta::tether::JournalOutcome& outcome);
