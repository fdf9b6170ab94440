#pragma once
// The Settings window: a sidebar of sections and a page that shows the chosen
// one. Built on the first open and then kept, hidden or shown. The Orvanta
// Media section's pane is filled by the online controller, which is asked
// each time the section shows; the other sections' contents come with their
// own parts.
#include <QPointer>
#include <QString>
#include <vector>

class OrvantaButton;
class OrvantaSettingsDocView;
class OrvantaSettingsWindow;
class QScrollArea;
class QWidget;

class OrvantaSettings {
 public:
  OrvantaSettings();
  ~OrvantaSettings();

  // -1 opens at the section shown last.
  void openSettingsWindowAt(int section);
  // The gear: hides a visible key window, else opens.
  void toggleSettingsPopover();
  void closeSettingsWindow();
  void showSettingsSection(int section);
  QWidget* window() const;
  // The Orvanta Media section's pane (556 × 442), made on first use.
  QWidget* cloudSettingsPane();

  static constexpr int kSectionCount = 8;
  int _settingsSection = 0;
  // Held open while the online side shows a list over it (a window here does
  // not close at a click elsewhere anyway).
  bool _holdOpen = false;
  QPointer<OrvantaSettingsWindow> _settingsWindow;
  QWidget* _settingsSidebar = nullptr;
  QScrollArea* _settingsScroll = nullptr;
  OrvantaSettingsDocView* _settingsDoc = nullptr;
  std::vector<OrvantaButton*> _settingsSectionButtons;
  QPointer<QWidget> _cloudSettingsPane;

 private:
  void build();
  void layoutSettingsSidebar();
  QWidget* paneForSection(int section);
  std::vector<QPointer<QWidget>> _emptyPanes;
};
