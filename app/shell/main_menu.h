#pragma once
// The application's menu bar. It is built once at launch, before any window
// exists; a menu bar on Linux lives in a window, so the main window takes it
// when it is built. Command keys are Ctrl keys and work in every window of
// the application. Each item calls a named action of the controller with
// itself as the sender; an action whose subsystem is not built yet does
// nothing until that subsystem sets it (`setAction`, one line each).
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;

class OrvantaMainMenu : public QObject {
 public:
  using Action = std::function<void(QAction* sender)>;

  struct Leg {
    long index;
    QString label;
  };
  struct Experiment {
    long tag;  // -1: a separator
    QString title;
  };
  struct Setup {
    QString displayVersion;
    std::vector<Leg> legs;                // in order; both exist before the menu
    std::vector<Experiment> experiments;  // the "Reconnect Experiment" submenu
    bool followStageCall = false;         // the check mark of "Follow Veriz Arad"
    bool autoConnect = true;              // the check mark of "Auto-Connect Camera"
  };
  // What the controller's menu validation reads.
  struct Validation {
    std::function<bool()> previewShown;  // a photo is shown in the preview
    std::function<bool()> mediaRefreshAvailableNow;
    std::function<long()> connectExperiment;
  };

  OrvantaMainMenu();
  ~OrvantaMainMenu() override;

  // Builds the bar once and makes it the application's main menu.
  void build(const Setup& setup);
  QMenuBar* bar() const;

  // Points an action name at its operation. Returns false for a name no item
  // calls (the item table is the list of names).
  bool setAction(const QString& name, Action action);
  // What choosing an item does: first-responder items act on the focused text
  // field; "copy" and "paste" without one, and every other item, call the
  // controller's action.
  void perform(const QString& name, QAction* sender);
  // The action name an item calls (empty for captions, separators, submenus).
  static QString actionOf(const QAction* item);

  // The controller's menu validation: whether the item is enabled, setting
  // check marks on the way. Menus run it when they open and before one of
  // their key equivalents acts, while their automatic enabling is on.
  bool validateMenuItem(QAction* item) const;
  void validateMenu(QMenu* menu) const;
  void validateAllMenus() const;

  Validation validation;
  // Runs once right after the Edit menu's items exist (the favourite key's
  // title of "Star Favorite").
  std::function<void()> applyFavoriteKeyToUI;

  // Item handles that other facets update.
  QPointer<QAction> _starFavoriteItem;
  QPointer<QAction> _followStageCallItem;
  QPointer<QAction> _goToStageCallItem;
  QPointer<QAction> _autoConnectMenuItem;
  QPointer<QAction> _backupSyncMenuItem;
  // A backup leg's copy switch and pause items, by leg index (1 or 2).
  QAction* enableMenuItem(long leg) const;
  QAction* pauseMenuItem(long leg) const;
  // The top-level menus, by title ("Orvanta Tether", "Edit", "List", "Camera",
  // "Backup", "Help").
  QMenu* menuTitled(const QString& title) const;

  bool _followStageCall = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMenu* addMenu(const QString& title);
  QAction* addItem(QMenu* menu, const QString& title, const QString& action, const QStringList& keys = {},
                   long tag = 0);

  QPointer<QMenuBar> _bar;
  std::vector<QPointer<QMenu>> _menus;
  std::map<QString, Action> _actions;
  std::map<long, QPointer<QAction>> _legEnable;
  std::map<long, QPointer<QAction>> _legPause;
};
