/*
 * Fills a home folder with an invented shoot and starts the application over it, so that every
 * rendering begins from the same data. One table of people yields both the grid rows and the photo
 * files, which keeps the counts and the folders in step. Files, grid store and preferences are all
 * written before the application object exists, so it finds them on starting. The returned scene
 * owns the application, and rendering then changes the look and size of that one live window.
 */
#include "window_scene.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <filesystem>

#include "kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "list/core/grid_store.h"
#include "platform/preferences/preferences.h"

namespace {

// The photos number is used twice, as the count in the grid row and as the number of files
// written, so the two agree.
struct Person {
  const char* name;
  const char* section;
  const char* note;
  int photos;
};

// Four sections of seven, with photos for some, two notes, a duplicate and a
// tagged name.
const Person kPeople[] = {
    {"Elif Yilmaz-Kaya", "Juniors", "", 12},  {"Ben Carter", "Juniors", "left-handed", 3},
    {"Chloé Dubois", "Juniors", "", 0},        {"Dev Patel", "Juniors", "", 7},
    {"Emma Fox", "Juniors", "", 0},            {"Finn Gray_FR", "Juniors", "", 1},
    {"Grace Hill", "Juniors", "", 2},          {"Hugo Ito", "Seniors", "", 0},
    {"Iris Jensen", "Seniors", "", 5},         {"Jonas Krüger", "Seniors", "", 0},
    {"Kira Lund", "Seniors", "", 0},           {"Liam Moreau", "Seniors", "second look after the break", 4},
    {"Maya Nowak", "Seniors", "", 0},          {"Noah Olsen", "Seniors", "", 0},
    {"Olivia Petrov", "Staff", "", 1},         {"Pablo Quinn", "Staff", "", 0},
    {"Quinn Rossi", "Staff", "", 0},           {"Rosa Santos", "Staff", "", 6},
    {"Sam Tanaka", "Staff", "", 0},            {"Tara Usman", "Staff", "", 0},
    {"DEV PATEL", "Staff", "", 0},             {"Uma Varga", "Guests", "", 0},
    {"Victor Weiss", "Guests", "", 2},         {"Wren Xu", "Guests", "", 0},
    {"Yara Zahid", "Guests", "", 0},           {"Zoe Abbott", "Guests", "", 0},
    {"Aron Bell", "Guests", "", 0},         {"Bea Cho", "Guests", "", 0},
};

// The photos are one flat colour and differ only in their paths.
void writeJpeg(const QString& path) {
  QImage img(60, 40, QImage::Format_RGB32);
  img.fill(QColor(0x55, 0x77, 0x99));
  img.save(path, "JPG");
}

}  // namespace

// These are defaulted here because the header only forward-declares OrvantaAppDelegate, and the
// unique_ptr needs the complete type to destroy it.
OrvantaWindowScene::OrvantaWindowScene() = default;
OrvantaWindowScene::OrvantaWindowScene(OrvantaWindowScene&&) noexcept = default;
OrvantaWindowScene& OrvantaWindowScene::operator=(OrvantaWindowScene&&) noexcept = default;
OrvantaWindowScene::~OrvantaWindowScene() = default;

// Null for a scene that was never built or has been moved from. The pointer is borrowed and must
// not be used after app is gone.
OrvantaMainWindow* OrvantaWindowScene::window() const { return app ? app->shell().mainWindow() : nullptr; }

OrvantaWindowScene orvantaBuildWindowScene() {
  OrvantaWindowScene s;
  namespace fs = std::filesystem;
  const QString home = QDir::homePath();
  s.target = home + QStringLiteral("/Event 2024");
  QDir().mkpath(s.target);
  std::vector<OrvantaGridRow> rows;
  for (const auto& p : kPeople) {
    // Cells are addressed by position: name, note, photo count as text, three blanks, section.
    rows.push_back({p.name, p.note, std::to_string(p.photos), "", "", "", p.section});
    // People without photos get no folder at all.
    if (p.photos > 0) {
      const QString folder = s.target + QStringLiteral("/") + QString::fromUtf8(p.name);
      QDir().mkpath(folder);
      // Numbers are padded to four digits, so the first person's 12 files end with "Elif
      // Yilmaz-Kaya_0012.jpg", the name the status shows below.
      for (int i = 1; i <= p.photos; ++i)
        writeJpeg(folder + QStringLiteral("/%1_%2.jpg").arg(QString::fromUtf8(p.name)).arg(i, 4, 10, QChar('0')));
    }
  }
  rows[3][3] = "1";  // a segment marker
  // A second look of the first person, in a tagged folder of its own.
  const QString tagged = s.target + QStringLiteral("/Elif Yilmaz-Kaya_BW");
  // The _BW ending matches a suffix stored in the preferences below. This photo is not added to
  // the first person's count, which stays 12.
  QDir().mkpath(tagged);
  writeJpeg(tagged + QStringLiteral("/Elif Yilmaz-Kaya_BW_0001.jpg"));
  writeGridToPath(gridStorePath(), rows);

  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  prefs.setString(QStringLiteral("OrvantaLastTargetDir"), s.target);
  prefs.setInteger(QStringLiteral("OrvantaLastSelectedRowIndex"), 0);
  // Row 0 has 12 photos, so 13 is the number that comes next.
  prefs.setInteger(QStringLiteral("OrvantaLastCounterValue"), 13);
  prefs.setObject(QStringLiteral("OrvantaSuffixes"),
                  QVariantList{QVariantMap{{"label", "FR"}, {"suffix", "_FR"}, {"on", false}},
                               QVariantMap{{"label", "B&W"}, {"suffix", "_BW"}, {"on", false}}});

  // Runs after the preferences are stored and before the delegate is constructed.
  OrvantaAppDelegate::initialize();
  s.app = std::make_unique<OrvantaAppDelegate>();
  // Questions the launch asks (resume the last shoot) take their first answer.
  s.app->shell()._sheetPresenter = [](const OrvantaSheetRequest&) { return 1000L; };
  // The launch steps are called one by one here instead of through
  // applicationDidFinishLaunching(). The sheet presenter is already in place, so a question asked
  // during them gets its answer without waiting for a user.
  s.app->list().loadSuffixes();
  s.app->shell().eventMonitors().install();
  s.app->shell().buildUI();
  s.app->shell().updateControls();
  s.app->shell().refreshReadyStatusIfIdle();
  // Set after the ready status is refreshed, so the saved message is what remains on the card.
  s.app->shell().setStatus(QStringLiteral("Saved: Elif Yilmaz-Kaya_0012.jpg"), QStringLiteral("watching"));
  QApplication::processEvents();
  return s;
}

// The look and size stay on the window after the call, so later calls start from them.
QImage orvantaRenderScene(OrvantaWindowScene& s, bool dark, int width, int height) {
  OrvantaMainWindow* w = s.window();
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  // The toggle only flips the current look, so it is called just when the stored one differs;
  // asking for dark twice toggles once at most.
  if (OrvantaTheme::storedModeIsDark(prefs) != dark) w->toggleAppearanceQuick();
  w->_window->resize(width, height);
  // Several rounds, so that events queued while handling the resize or the new look are handled
  // before the grab.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  // The image is in device pixels, so at a device pixel ratio above 1 it is larger than width by
  // height.
  return w->_window->grab().toImage();
}
