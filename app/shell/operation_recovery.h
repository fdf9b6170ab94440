#pragma once
class OrvantaAppDelegate;

// At launch, once the backup queues are read and before their engine, the
// filing or any worker runs: every move of photos (a move between names, a
// folder rename, a split) an earlier run left half done is finished from its
// record — the renames left are done (never replacing), the backup queues
// follow, the online side is told — and the status line says what was done.
// A photo that cannot be moved stays where it is, named in the field log.
void orvanta_finish_operations_left_behind(OrvantaAppDelegate& app);
