#pragma once
// Colours of the application's own light and dark looks, and the look switch.

#include <QColor>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;
class OrvantaPreferences;

// A colour with identity. Copies share the same object, so callers can ask
// "is this the very grayColor" the way the button styler does. A named
// dynamic colour resolves to its light or dark value when it is drawn.
class OrvantaColor {
 public:
  OrvantaColor() = default;  // none
  static OrvantaColor fixed(const QColor& c);
  static OrvantaColor dynamic(const QString& name, const QColor& light, const QColor& dark);

  bool isValid() const { return d_ != nullptr; }
  explicit operator bool() const { return isValid(); }
  bool isDynamic() const;
  QString name() const;
  // The value for a given look; invalid QColor for none.
  QColor resolve(bool dark) const;
  // The value for the application's current look.
  QColor color() const;
  bool isSameObject(const OrvantaColor& o) const { return d_ == o.d_; }
  // A new colour object with the alpha replaced (dynamic colours stay dynamic).
  OrvantaColor withAlpha(double alpha) const;

 private:
  struct Data {
    QString name;
    QColor light, dark;
    bool dynamic = false;
  };
  std::shared_ptr<const Data> d_;
};

// File-level functions of the theme.
OrvantaColor orvanta_theme_dynamic(const QString& name, quint32 light, quint32 dark);
bool orvanta_theme_appearance_is_dark(const QString& appearanceName);
OrvantaColor orvanta_theme_ink();
OrvantaColor orvanta_theme_help();
double orvanta_theme_luminance(const QColor& c);
double orvanta_theme_luminance(const OrvantaColor& c);
// Linear blend of two colours (fraction 0 = a, 1 = b); invalid when either is.
QColor orvanta_theme_blend(const QColor& a, double fraction, const QColor& b);

// Appearance names as the look store speaks them.
inline constexpr const char* kOrvantaAquaAppearance = "NSAppearanceNameAqua";
inline constexpr const char* kOrvantaDarkAquaAppearance = "NSAppearanceNameDarkAqua";

// The application's effective look. Until it is set, it follows the palette
// the platform gave the application.
void orvanta_theme_set_application_dark(bool dark);
bool orvanta_theme_application_is_dark();
// Called for every look change (after the palette is set), e.g. to repaint.
using OrvantaLookObserver = std::function<void(bool dark)>;

// The elements of the main window that applyAppearance restyles. Every field
// may be null (not built yet); it is then skipped.
struct OrvantaAppearanceTargets {
  QWidget* window = nullptr;
  QWidget* topPanel = nullptr;
  QWidget* statusPanel = nullptr;
  QWidget* leftPane = nullptr;
  QWidget* rightPane = nullptr;
  QWidget* storageCard = nullptr;
  QWidget* cloudCard = nullptr;
  struct BackupLeg {
    QWidget* card = nullptr;
    QWidget* cardTitle = nullptr;
  };
  std::vector<BackupLeg> backupLegs;
  QWidget* cameraCard = nullptr;
  QWidget* readinessCard = nullptr;
  QWidget* counterCard = nullptr;
  QWidget* brandName = nullptr;
  QWidget* stageCard = nullptr;
  QWidget* stageCardTitle = nullptr;
  std::function<void()> refreshStageChip;
  QWidget* cameraCardTitle = nullptr;
  QWidget* readinessCardTitle = nullptr;
  QWidget* counterCardTitle = nullptr;
  QWidget* preview = nullptr;
  QWidget* previewFilenameLabel = nullptr;
  QWidget* csvLabel = nullptr;
  QWidget* folderLabel = nullptr;
  QWidget* storageTitleLabel = nullptr;
  QWidget* destinationTitleLabel = nullptr;
  QWidget* counterTitleLabel = nullptr;
  std::function<void()> styleCounterField;
  QWidget* searchField = nullptr;
  QWidget* addSearchButton = nullptr;
  QWidget* clearSearchButton = nullptr;
  std::function<void()> updateFilterButton;
  QWidget* exportButton = nullptr;
  bool listHasRows = false;
  QWidget* importFoldersButton = nullptr;
  std::function<void()> restyleImportControls;
  QWidget* table = nullptr;
  std::function<void()> refreshPathChips;
  std::function<void()> refreshPauseButtons;
  std::function<void()> updateControls;
  std::function<void()> updateStorageLabel;
  std::function<void()> refreshReadyStatusIfIdle;
  // After a flip: layoutUI, then reload of the list's rows.
  std::function<void()> layoutUI;
  std::function<void()> reloadTable;
};

// The palette and look methods of the application controller.
class OrvantaTheme {
 public:
  static OrvantaColor brandColor();
  static OrvantaColor blueColor();
  static OrvantaColor brandTextColor();
  static OrvantaColor greenColor();
  static OrvantaColor redColor();
  static OrvantaColor orangeColor();
  static OrvantaColor yellowColor();
  static OrvantaColor grayColor();
  static OrvantaColor primaryTextColor();
  static OrvantaColor appBackgroundColor();
  static OrvantaColor softPanelColor();
  static OrvantaColor cardBackgroundColor();
  static OrvantaColor fieldBackgroundColor();
  static OrvantaColor softBorderColor();
  // The list's selection bar for the current look.
  static OrvantaColor tableSelectionColor();

  static bool isDarkMode();
  static void styleCardView(QWidget* view, const OrvantaColor& fill = {});
  static void tintStatusCard(QWidget* card, int tone);

  // Stored mode: "dark" is dark, anything else (or absent) light.
  static bool storedModeIsDark(const OrvantaPreferences& prefs);
  // Sets the application's look from the stored mode and restyles targets.
  static void applyAppearance(OrvantaPreferences& prefs, const OrvantaAppearanceTargets& t);
  // Flips the stored mode, applies it, lays out and reloads the list.
  static void toggleAppearanceQuick(OrvantaPreferences& prefs, const OrvantaAppearanceTargets& t);
};

inline constexpr const char* kOrvantaAppearanceModeKey = "OrvantaAppearanceMode";

// Watches for look changes the desktop reports (QEvent::ThemeChange) and calls
// the handler once, later, on the main loop. Palette changes the application
// makes itself are ignored.
class OrvantaSystemAppearanceObserver {
 public:
  explicit OrvantaSystemAppearanceObserver(std::function<void()> systemAppearanceChanged);
  ~OrvantaSystemAppearanceObserver();
  OrvantaSystemAppearanceObserver(const OrvantaSystemAppearanceObserver&) = delete;
  OrvantaSystemAppearanceObserver& operator=(const OrvantaSystemAppearanceObserver&) = delete;

 private:
  class Filter;
  Filter* filter_;
};
