#pragma once
// The Settings window: a sidebar of sections and a page that shows the chosen
// one. Built on the first open and then kept, hidden or shown. The Orvanta
// Media and Voda Zozur panes are filled by their controllers, which are asked
// each time their section shows; General, Tether, Backup and Shortcuts are
// built here. Every control applies its change at once.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "backup/backup_views.h"

class OrvantaAppDelegate;
class OrvantaButton;
class OrvantaLabel;
class OrvantaSettingsDocView;
class OrvantaSettingsWindow;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWidget;
enum class OrvantaControl;

class OrvantaSettings : public QObject {
 public:
  // Without a controller (tests of the window alone) the panes' actions do nothing.
  explicit OrvantaSettings(OrvantaAppDelegate* app = nullptr);
  ~OrvantaSettings() override;

  // -1 opens at the section shown last.
  void openSettingsWindowAt(int section);
  void openSettingsFromMenu() { openSettingsWindowAt(-1); }
  // The gear: hides a visible key window, else opens.
  void toggleSettingsPopover();
  void closeSettingsWindow();
  void showSettingsSection(int section);
  // 0, 1 or 2 shows Tether, Orvanta Media or Voda Zozur in a built window.
  void selectSettingsTab(int tab);
  QWidget* window() const;
  // The Orvanta Media section's pane (556 × 442), made on first use.
  QWidget* cloudSettingsPane();
  // The Voda Zozur section's pane (556 × 418), made on first use.
  QWidget* voiceSettingsPane();
  // The content a section shows; none for the hidden section and outside 0 … 7.
  QWidget* settingsPaneForSection(int section);

  static QStringList settingsSectionDescriptions();
  // The description shown for a section now: Voda Zozur's asks for no click
  // on Enabled while Enabled is greyed.
  QString settingsSectionDescription(int section) const;
  static QStringList settingsSectionSymbols();

  // Pane building helpers; y runs from the pane's bottom and is lowered.
  static OrvantaLabel* settingsHeader(const QString& text, QWidget* pane, double& y);
  static OrvantaLabel* settingsNote(const QString& text, QWidget* pane, double& y, int lines);

  // The Tether and Backup contents. Made with the main window (other code
  // refreshes their controls at any time) in an off-screen host.
  void buildTetherContent(QWidget* host);
  void refreshSettingsPaths();
  void layoutSettingsContent();
  void layoutSettingsContentSplit();
  // A backup leg's Settings rows, as the backup facet works them out.
  void showBackupSettings(long leg, const OrvantaBackupSettingsView& view);
  // The Tether and Backup controls the control refresh styles.
  QAbstractButton* controlFor(OrvantaControl control, int index) const;
  QString startNumberText() const;
  void setStartNumberText(const QString& text);

  // General and Shortcuts.
  QWidget* buildGeneralSettingsPane(int width);
  void refreshGeneralSettingsPane();
  void generalAppearanceChosen(int tag);
  void generalSetFavoriteKey();
  QWidget* buildShortcutsSettingsPane(int width);
  void refreshShortcutsText();
  // The list's rows: key, meaning ("(not set)" without a favourite key).
  static std::vector<std::pair<QString, QString>> shortcutRows(const QString& favoriteKeyName);
  std::vector<std::pair<QString, QString>> _shortcutRows;  // as shown last
  // The self-update facet's hooks: the button's action and the refresh of
  // the button and its note.
  std::function<void()> _generalUpdateButtonClicked;
  std::function<void()> _refreshUpdateSettings;
  // The version shown under Updates; empty without one.
  QString _shortVersion;

  static constexpr int kSectionCount = 8;
  int _settingsSection = 0;
  // Held open while the online side shows a list over it (a window here does
  // not close at a click elsewhere anyway).
  bool _holdOpen = false;
  // Voda Zozur's Enabled can be chosen (signed in where voice is offered).
  bool _voiceAllowed = true;
  QPointer<OrvantaSettingsWindow> _settingsWindow;
  QWidget* _settingsSidebar = nullptr;
  QScrollArea* _settingsScroll = nullptr;
  OrvantaSettingsDocView* _settingsDoc = nullptr;
  // The page's own views of the section shown: restyled when the look changes.
  QPointer<OrvantaLabel> _pageTitle, _pageDescription;
  QPointer<QWidget> _pageSeparator;
  void restylePage();
  std::vector<OrvantaButton*> _settingsSectionButtons;
  QPointer<QWidget> _cloudSettingsPane;
  QPointer<QWidget> _voiceSettingsPane;
  QPointer<QWidget> _stageSettingsPane;

  // Tether content.
  QPointer<QWidget> _settingsContent;
  QPointer<QWidget> _settingsContentHost;  // where the main window keeps it
  std::vector<OrvantaLabel*> _settingsSectionLabels;
  OrvantaButton* _folderButton = nullptr;
  OrvantaLabel* _settingsFolderPathLabel = nullptr;
  std::vector<OrvantaButton*> _destButtons;
  std::vector<OrvantaButton*> _cameraTypeButtons;
  std::vector<OrvantaButton*> _numberingButtons;
  OrvantaLabel* _startNumberLabel = nullptr;
  QLineEdit* _startNumberField = nullptr;
  // Backup content.
  QPointer<QWidget> _backupSettingsContent;
  struct LegRow {
    OrvantaButton* button = nullptr;
    OrvantaButton* openButton = nullptr;
    OrvantaLabel* settingsPathLabel = nullptr;
    OrvantaLabel* queueLabel = nullptr;
    OrvantaButton* clearQueueButton = nullptr;
  };
  std::vector<LegRow> _legRows;  // leg 1, then leg 2
  // What each leg's row shows now, and in which look: a refresh after every
  // filed photo restyles (and measures the titles of) a row only when it changed.
  std::vector<std::optional<std::pair<bool, OrvantaBackupSettingsView>>> _legRowsShown;
  OrvantaButton* _favoritesFolderButton = nullptr;
  OrvantaButton* _favoritesOpenButton = nullptr;
  OrvantaLabel* _settingsFavoritesPathLabel = nullptr;
  std::vector<OrvantaButton*> _backupFormatButtons;
  std::vector<OrvantaButton*> _favoriteFormatButtons;
  OrvantaLabel* _backupQueueHeader = nullptr;

  // General and Shortcuts panes.
  QPointer<QWidget> _generalSettingsPane;
  QPointer<QWidget> _shortcutsSettingsPane;
  OrvantaButton* _generalLight = nullptr;
  OrvantaButton* _generalDark = nullptr;
  OrvantaLabel* _generalFavKeyLabel = nullptr;
  OrvantaButton* _generalFavKeyButton = nullptr;
  OrvantaButton* _generalUpdateButton = nullptr;
  OrvantaLabel* _generalVersionLabel = nullptr;
  OrvantaLabel* _generalUpdateStatus = nullptr;
  OrvantaButton* _resetButton = nullptr;
  OrvantaLabel* _shortcutsText = nullptr;
  OrvantaButton* _shortcutsFavKeyButton = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void layoutSettingsSidebar();
  void layoutWindowHeight();
  OrvantaAppDelegate* _app;
  bool _tearingDown = false;
};
