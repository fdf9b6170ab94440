#pragma once
// A small per-thread run loop with signalable sources.
//
// Every thread has its own loop (created on first use). A source carries a
// perform callback; any thread may signal it, and the loop it was added to runs
// the callback on the loop's own thread inside orvanta_runloop_run. The library
// is one shared object for the whole process, so a library loaded at run time
// (the camera SDK) and its host see the same loops.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orvanta_runloop orvanta_runloop;
typedef struct orvanta_rl_source orvanta_rl_source;

enum {
  ORVANTA_RL_FINISHED = 1,      // the loop has no sources
  ORVANTA_RL_STOPPED = 2,       // orvanta_runloop_stop was called
  ORVANTA_RL_TIMED_OUT = 3,     // the time ran out
  ORVANTA_RL_HANDLED_SOURCE = 4 // one source was performed and the caller asked to return
};

// The calling thread's loop; lives until the thread ends.
orvanta_runloop* orvanta_runloop_current(void);

// A new source; perform(info) runs on the thread of the loop it is added to.
orvanta_rl_source* orvanta_rl_source_create(void (*perform)(void* info), void* info);
// Removes the source from its loop and frees it. Must not be called from inside
// its own perform callback on another thread.
void orvanta_rl_source_destroy(orvanta_rl_source* source);

void orvanta_runloop_add_source(orvanta_runloop* loop, orvanta_rl_source* source);
void orvanta_runloop_remove_source(orvanta_runloop* loop, orvanta_rl_source* source);

// Marks the source ready and wakes its loop. Safe from any thread.
void orvanta_rl_source_signal(orvanta_rl_source* source);

// Wakes a loop blocked in run (it then goes on waiting unless something is ready).
void orvanta_runloop_wakeup(orvanta_runloop* loop);
// Makes the loop's current (or next) run return ORVANTA_RL_STOPPED.
void orvanta_runloop_stop(orvanta_runloop* loop);

// Runs the calling thread's loop for at most `seconds`. With
// return_after_source_handled, it returns after the first performed source.
int orvanta_runloop_run(double seconds, int return_after_source_handled);

#ifdef __cplusplus
}
#endif
