/*
 * Answers whether translucent windows blend with what is behind them: a test override first, then,
 * on Qt's xcb platform, two round trips to the X server, else yes. Nothing is cached, so a
 * compositing manager that starts or quits shows in the next call.
 */
#include "platform/screen/screen.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <string>
#include <xcb/xcb.h>

namespace orvanta::screen {
namespace {

std::optional<bool> g_testAnswer;

// The screen number of DISPLAY (":1.0" → 0); 0 when it names none.
int displayScreen() {
  const char* d = std::getenv("DISPLAY");
  const char* dot = d ? std::strrchr(d, '.') : nullptr;
  const char* colon = d ? std::strrchr(d, ':') : nullptr;
  // The dot must come after the last colon: "host.lan:0" has a dot only in the host part and gives
  // 0, while "host.lan:0.1" gives 1.
  return dot && colon && dot > colon ? std::atoi(dot + 1) : 0;
}

bool x11HasCompositingManager() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(displayScreen());
  // The 1 is only_if_exists: an unknown name yields XCB_ATOM_NONE instead of being created on the
  // server.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr);
  if (!atom) return false;
  const xcb_atom_t a = atom->atom;
  std::free(atom);
  if (a == XCB_ATOM_NONE) return false;  // nobody ever took it
  xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
  const bool owned = owner && owner->owner != XCB_NONE;
  // xcb replies are malloc'ed and belong to the caller; free accepts the null of a failed request.
  std::free(owner);
  return owned;
}

}  // namespace

bool composesTranslucentWindows() {
  if (g_testAnswer) return *g_testAnswer;
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return x11HasCompositingManager();
  return true;
}

void setComposesTranslucentWindowsForTesting(std::optional<bool> answer) { g_testAnswer = answer; }

}  // namespace orvanta::screen
