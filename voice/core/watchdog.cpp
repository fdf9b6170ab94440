/*
 * Times the main thread by zeroing a shared stamp, posting a block that fills it in and comparing
 * that with the moment before the post.
 */
#include "voice/core/watchdog.h"

namespace orvanta_voice {

void run_main_watch(const MainWatch& w) {
  double lastLogged = -1e300;
  while (w.running->load()) {
    const double t0 = w.now();
    w.ping->store(0);
    auto ping = w.ping;
    auto now = w.now;
    w.post_to_main([ping, now] { ping->store(now()); });
    w.sleep(0.25);
    while (w.ping->load() == 0 && w.running->load()) w.sleep(0.02);
    // Still zero means running went false during the wait, so there is nothing to measure.
    if (w.ping->load() == 0) break;
    const double held = w.ping->load() - t0;
    if (held > 0.33 && w.now() - lastLogged > 2) {
      w.log(held * 1000);
      lastLogged = w.now();
    }
  }
}

}  // namespace orvanta_voice
