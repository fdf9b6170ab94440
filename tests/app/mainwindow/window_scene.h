#pragma once
// The main window as a photographer meets it: 28 names in four sections, a
// target folder with photos, tags, notes and a duplicate, built through the
// real controller. Used by the screenshot checks and the window gallery.
#include <QImage>
#include <QString>
#include <memory>

class OrvantaAppDelegate;
class OrvantaMainWindow;

struct OrvantaWindowScene {
  OrvantaWindowScene();
  OrvantaWindowScene(OrvantaWindowScene&&) noexcept;
  OrvantaWindowScene& operator=(OrvantaWindowScene&&) noexcept;
  ~OrvantaWindowScene();
  std::unique_ptr<OrvantaAppDelegate> app;
  QString target;
  OrvantaMainWindow* window() const;
};

// Seeds the preferences, the grid store and a target folder in the current
// (sandboxed) home, then builds the window. Call once per process.
OrvantaWindowScene orvantaBuildWindowScene();

// Puts the window in a look and a size and renders it.
QImage orvantaRenderScene(OrvantaWindowScene& scene, bool dark, int width, int height);
