#pragma once
#include <QString>
#include <optional>
#include <vector>

#include "tether/filing/filing_hooks.h"

class OrvantaPreferences;

inline const QString kOrvantaNumberingMode = QStringLiteral("OrvantaNumberingMode");
inline const QString kOrvantaBackupFormat = QStringLiteral("OrvantaBackupFormat");
inline const QString kOrvantaFavoriteFormat = QStringLiteral("OrvantaFavoriteFormat");
inline const QString kOrvantaLastCounterValue = QStringLiteral("OrvantaLastCounterValue");

// Where the camera saves, what it shoots, how filed photos are numbered and
// which formats backups and favourites take; the handlers of their buttons
// and the next-image counter's display. Main thread.
class OrvantaCaptureSettings {
 public:
  OrvantaCaptureSettings(OrvantaFilingHooks& hooks, OrvantaPreferences& prefs);

  // One button of a settings group: its tag, title and tooltip.
  struct Choice {
    long tag;
    QString title;
    QString tooltip;
  };
  static std::vector<Choice> destinationChoices();
  static std::vector<Choice> cameraFileTypeChoices();
  static std::vector<Choice> numberingChoices();
  static std::vector<Choice> formatChoices();  // backup and favourite groups

  QString selectedSaveModeLower() const;
  bool destinationControlApplies() const { return true; }
  bool cameraFileTypeControlApplies() const;
  bool perFolderNumbering() const;
  QString backupFormatPref() const;
  QString favoriteFormatPref() const;
  static QString formatKeyForTag(long tag);

  // Button handlers: the button's tag, or none when the sender is not a button.
  void selectDestination(std::optional<long> tag);
  void selectCameraFileType(std::optional<long> tag);
  void selectNumbering(std::optional<long> tag);
  void selectBackupFormat(std::optional<long> tag);
  void selectFavoriteFormat(std::optional<long> tag);
  void startNumberChanged();
  void resetImageNumber();
  void refreshCounterDisplayForSelection();

  long _saveModeIndex = 0;  // 0 both, 1 disk, 2 card; "both" at every launch

 private:
  // The folder photos of the selected row go to, and whether that is not
  // the row's own folder; none without a selection or holding folder.
  struct CounterFolder {
    QString name;
    bool redirected = false;
    bool holding = false;
  };
  std::optional<CounterFolder> counterFolder() const;

  OrvantaFilingHooks& _hooks;
  OrvantaPreferences& _prefs;
};
