#pragma once
#include <optional>

namespace orvanta::screen {

// Whether a window's transparent pixels show what lies behind it. On X11 that
// takes a compositing manager (the owner of _NET_WM_CM_S<n>); without one they
// show black. Wayland always composes; other platforms (offscreen) keep the
// alpha channel in what they draw. Main thread.
bool composesTranslucentWindows();

// Tests decide; nothing puts the real answer back.
void setComposesTranslucentWindowsForTesting(std::optional<bool> answer);

}  // namespace orvanta::screen
