// The desktop run's hands and eyes: tools/desktop-run loads this library into
// orvanta-tether (LD_PRELOAD), started as the README says on a private X
// desktop with a window manager. It finds controls the way a person sees
// them (by their texts), moves the real pointer there and clicks through the
// X server (xdotool), so the window manager and Qt's own hit-testing decide
// what is hit, and it saves screenshots of the whole screen. It uses nothing
// of the application but what Qt shows of its windows.
//
// ORVANTA_DESKTOP_SHOTS: the folder for the pictures; ORVANTA_DESKTOP_REPORT:
// the report (one line per step, then PASS or FAIL; a picture of the screen
// beside it for each failure, and with ORVANTA_DESKTOP_VERBOSE the texts on
// screen); ORVANTA_DESKTOP_TARGET
// and ORVANTA_DESKTOP_BACKUP: folders to choose; ORVANTA_DESKTOP_APPROVE: a
// command that approves the pending sign-in at the Orvanta Media double.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTableView>
#include <QTextStream>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <vector>

namespace {

QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// ---------------------------------------------------------------- seeing

bool onScreen(QWidget* w) {
  if (!w || !w->isVisible()) return false;
  QWindow* h = w->window()->windowHandle();
  return h && h->isExposed();
}

QString textOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  return w->property("text").toString();
}

QList<QWidget*> shownWidgets() {
  QList<QWidget*> out;
  for (QWidget* w : QApplication::allWidgets())
    if (onScreen(w)) out << w;
  return out;
}

QWidget* find(const std::function<bool(QWidget*)>& wanted) {
  for (QWidget* w : shownWidgets())
    if (wanted(w)) return w;
  return nullptr;
}

// A control on screen whose text is `text` (trimmed, without a check mark's room).
QWidget* byText(const QString& text, bool buttonsOnly = false) {
  return find([&](QWidget* w) {
    if (buttonsOnly && !qobject_cast<QAbstractButton*>(w)) return false;
    return textOf(w).trimmed().remove(QStringLiteral("✓  ")) == text;
  });
}

// A control on screen whose tool tip starts with `prefix` (icon buttons have no text).
QWidget* byToolTip(const QString& prefix) {
  return find([&](QWidget* w) { return w->toolTip().startsWith(prefix); });
}

// The gear button of the main window's top bar.
QWidget* gearButton() {
  return find([](QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) && qobject_cast<QMainWindow*>(w->window()) &&
           w->toolTip().startsWith("Settings");
  });
}

// The line under the application's name that opens the album menu.
QWidget* albumLine() {
  return find([](QWidget* w) { return w->toolTip().contains("Click for Orvanta Media albums"); });
}

QWidget* windowTitled(const QString& prefix) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (onScreen(w) && w->windowTitle().startsWith(prefix)) return w;
  return nullptr;
}

// The application's own pop-up menu: a frameless tool-tip window of buttons.
QWidget* themedMenu() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (onScreen(w) && (w->windowFlags() & Qt::ToolTip) == Qt::ToolTip && w->findChild<QAbstractButton*>()) return w;
  return nullptr;
}

QMainWindow* mainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w); m && onScreen(m) && m->windowTitle().startsWith("Orvanta Tether"))
      return m;
  return nullptr;
}

QTableView* namesTable() {
  QMainWindow* m = mainWindow();
  return m ? m->findChild<QTableView*>() : nullptr;
}

// ---------------------------------------------------------------- hands

void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }

void pointerClickAt(QPoint global, int button = 1) {
  xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click",
           QString::number(button)});
}

void click(QWidget* w, int button = 1) { pointerClickAt(w->mapToGlobal(w->rect().center()), button); }
void key(const QString& keys) { xdotool({"key", keys}); }
void type(const QString& text) { xdotool({"type", "--delay", "15", "--", text}); }

// ---------------------------------------------------------------- the run

struct Step {
  QString name;
  std::function<bool()> ready;  // waited for (up to `timeout` seconds)
  std::function<void()> act;    // then done once
  double timeout = 20;
};

class Run : public QObject {
 public:
  Run() : _shots(env("ORVANTA_DESKTOP_SHOTS")), _report(env("ORVANTA_DESKTOP_REPORT")) {
    _report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    buildScript();
    _timer.setInterval(100);
    connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
    _timer.start();
  }

 private:
  void say(const QString& line) {
    QTextStream(&_report) << line << "\n";
    _report.flush();
  }
  void fail(const QString& why) {
    ++_failures;
    say(QStringLiteral("FAIL %1: %2").arg(_steps[_at].name, why));
    if (!env("ORVANTA_DESKTOP_VERBOSE").isEmpty())
      for (QWidget* w : shownWidgets())
        if (!w->toolTip().isEmpty() || !textOf(w).isEmpty())
          say(QStringLiteral("   %1 \"%2\" tip \"%3\"").arg(w->metaObject()->className(), textOf(w), w->toolTip()));
    // What the screen showed then, beside the report.
    const QString dir = QFileInfo(_report.fileName()).absolutePath();
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/failed-%1.png").arg(_failures));
  }
  void check(bool ok, const QString& why) {
    if (!ok) fail(why);
  }
  void add(QString name, std::function<bool()> ready, std::function<void()> act, double timeout = 20) {
    _steps.push_back({std::move(name), std::move(ready), std::move(act), timeout});
  }
  // A step that only waits (the next one acts on what it waited for).
  void waitFor(QString name, std::function<bool()> ready, double timeout = 20) {
    add(std::move(name), std::move(ready), [] {}, timeout);
  }

  void tick() {
    if (_busy) return;  // an action is running a nested loop (a sheet)
    if (_at >= _steps.size()) return finish();
    if (_settleUntil.isValid() && !_settleUntil.hasExpired(350)) return;
    Step& s = _steps[_at];
    if (!_stepClock.isValid()) _stepClock.start();
    if (!s.ready()) {
      if (_stepClock.elapsed() > s.timeout * 1000) {
        fail(QStringLiteral("not there after %1 s").arg(s.timeout));
        if (++_at >= _steps.size()) return finish();
        _stepClock.invalidate();
      }
      return;
    }
    _busy = true;
    s.act();
    _busy = false;
    say(QStringLiteral("ok %1").arg(s.name));
    ++_at;
    _stepClock.invalidate();
    _settleUntil.start();
  }

  void finish() {
    _timer.stop();
    say(_failures ? QStringLiteral("FAIL (%1)").arg(_failures) : QStringLiteral("PASS"));
    _report.close();
    QTimer::singleShot(200, [] { key(QStringLiteral("ctrl+q")); });
    // Quitting may ask a question; nobody is left to answer it.
    QTimer::singleShot(8000, [] { QCoreApplication::exit(0); });
  }

  // The whole screen as the X server shows it, and no text there that tells
  // a Linux user to do what cannot be done here.
  void shot(const QString& name, QWidget* only = nullptr) {
    QApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap p = screen->grabWindow(0);
    if (only) p = p.copy(only->window()->frameGeometry());
    if (!_shots.isEmpty()) p.save(_shots + "/" + name + ".png");
    static const QRegularExpression macWords(QStringLiteral("Finder|macOS|\\bMacs?\\b|⌘|⌥"));
    for (QWidget* w : shownWidgets())
      for (const QString& t : {textOf(w), w->toolTip()})
        if (macWords.match(t).hasMatch()) fail(QStringLiteral("%1 shows \"%2\"").arg(name, t));
  }

  // Whatever question comes up answers with the first button of these it has.
  bool answerQuestion(const QStringList& preferred) {
    for (const QString& t : preferred)
      if (QWidget* b = byText(t, true); b && qobject_cast<QDialog*>(b->window())) {
        click(b);
        return true;
      }
    return false;
  }

  void buildScript();

  // A window on screen that was not there before the last click.
  QWidget* newTopLevel() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (onScreen(w) && !_before.contains(w)) return w;
    return nullptr;
  }
  QWidgetList _before;

  QString _shots;
  QFile _report;
  std::vector<Step> _steps;
  size_t _at = 0;
  int _failures = 0;
  bool _busy = false;
  QTimer _timer;
  QElapsedTimer _stepClock, _settleUntil, _lastTourClick;
  int _tourShots = 0;
};

void Run::buildScript() {
  const QString target = env("ORVANTA_DESKTOP_TARGET");
  const QString backup = env("ORVANTA_DESKTOP_BACKUP");

  // ---- First launch: the licence, then the tour.
  waitFor("the licence", [] { return byText("Accept and Continue", true); }, 60);
  add("accept the licence", [] { return true; }, [this] {
    shot("desktop-licence");
    if (auto* box = qobject_cast<QCheckBox*>(find([](QWidget* w) { return qobject_cast<QCheckBox*>(w); })))
      click(box);
  });
  add("continue", [] { return byText("Accept and Continue", true); }, [] { click(byText("Accept and Continue", true)); });
  waitFor("the main window and its tour", [] { return mainWindow() && byText("Choose Target Folder…", true); }, 30);
  // The window manager adds the frame after the window shows; the window
  // moves inside the screen then.
  add("the window lies on the screen", [] {
    QMainWindow* m = mainWindow();
    return m && m->screen()->availableGeometry().contains(m->frameGeometry());
  }, [] {}, 3);
  add("the first launch", [] { return true; }, [this] {
    QMainWindow* m = mainWindow();
    const QRect area = m->screen()->availableGeometry();
    check(area.contains(m->frameGeometry()),
          QStringLiteral("the window's frame %1,%2 %3×%4 leaves the screen %5×%6")
              .arg(m->frameGeometry().x())
              .arg(m->frameGeometry().y())
              .arg(m->frameGeometry().width())
              .arg(m->frameGeometry().height())
              .arg(area.width())
              .arg(area.height()));
    shot("desktop-first-launch");
    click(byText("Choose Target Folder…", true));
  });
  waitFor("the folder chooser", [] { return find([](QWidget* w) { return qobject_cast<QFileDialog*>(w); }); });
  add("choose the target folder", [] { return true; }, [target] {
    type(target);
    key("Return");
  });
  // Every step of the tour, Next by Next; whatever it opens stays as it is.
  add("the tour", [this] {
    if (find([](QWidget* w) { return textOf(w).startsWith("STEP "); })) {
      if (_lastTourClick.isValid() && !_lastTourClick.hasExpired(700)) return false;  // the step redraws
      QWidget* next = byText("Next →", true);
      if (!next) next = byText("Done", true);
      if (!next) return false;
      if (_tourShots++ < 2) shot(QStringLiteral("desktop-tour-%1").arg(_tourShots));
      click(next);
      _lastTourClick.start();
      return false;  // the next step, or the end
    }
    return _tourShots > 0;
  }, [] {}, 120);
  add("no sign-in window left by the tour", [] { return true; }, [] {
    if (QWidget* w = windowTitled("Sign in")) w->close();
  });
  waitFor("the main window alone", [] { return !windowTitled("Sign in") && !windowTitled("Settings"); });

  // ---- Names, typed into the search field and added with +.
  for (const QString name : {"Anna Berg", "Carla Diaz", "David Eze"}) {
    add("add " + name, [] { return byText("Search by name...") || mainWindow(); }, [name] {
      QLineEdit* search = nullptr;
      for (QWidget* w : shownWidgets())
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->placeholderText().startsWith("Search")) search = e;
      if (!search) return;
      click(search);
      key("ctrl+a");
      type(name);
      if (QWidget* plus = byToolTip("Add the search text as a new name")) click(plus);
    });
    add("added " + name, [name] {
      QTableView* t = namesTable();
      if (!t) return false;
      for (int r = 0; r < t->model()->rowCount(); ++r)
        for (int c = 0; c < t->model()->columnCount(); ++c)
          if (t->model()->index(r, c).data().toString() == name) return true;
      return false;
    }, [] {}, 5);
  }
  add("the list", [] { return namesTable() && namesTable()->model()->rowCount() >= 3; },
      [this] { shot("desktop-main-window-light"); });

  // ---- The cards, clicked on their titles.
  add("click the Computer Storage card", [] { return find([](QWidget* w) {
        return qobject_cast<QLabel*>(w) && textOf(w).startsWith("Computer");
      }); },
      [] { click(find([](QWidget* w) { return qobject_cast<QLabel*>(w) && textOf(w).startsWith("Computer"); })); });
  add("the storage card chooses the target folder",
      [] { return find([](QWidget* w) { return qobject_cast<QFileDialog*>(w); }); },
      [this] {
        shot("desktop-storage-card-chooser");
        key("Escape");
      }, 10);
  add("click the Backup card", [] { return byText("Backup"); }, [] { click(byText("Backup")); });
  add("the backup card chooses the backup folder",
      [] { return find([](QWidget* w) { return qobject_cast<QFileDialog*>(w); }); },
      [backup] {
        type(backup);
        key("Return");
      }, 10);
  add("click the Orvanta Media card signed out", [] { return byText("Orvanta Media") && mainWindow(); },
      [] { click(byText("Orvanta Media")); });
  add("the card opens the sign-in", [] { return windowTitled("Sign in"); }, [this] {
    shot("desktop-sign-in");
    QProcess::startDetached(QStringLiteral("sh"), {"-c", env("ORVANTA_DESKTOP_APPROVE")});
  }, 10);
  add("signed in", [this] {
    answerQuestion({"Shoot into This Album", "Not Now", "OK"});
    return !windowTitled("Sign in") && !find([](QWidget* w) { return textOf(w).startsWith("● Sign in"); });
  }, [] {}, 40);
  add("answer what the sign-in asks", [this] {
    if (answerQuestion({"Shoot into This Album", "Not Now", "OK"})) return false;
    return !find([](QWidget* w) { return qobject_cast<QDialog*>(w->window()) && w->window() != w && onScreen(w); });
  }, [] {}, 20);
  // Signed in and syncing, the card offers its pause button instead of a click.
  add("pause uploads on the card", [] { return byToolTip("Pause Orvanta Media uploads"); }, [this] {
    shot("desktop-signed-in");
    click(byToolTip("Pause Orvanta Media uploads"));
  }, 20);
  add("resume uploads on the card", [] { return byToolTip("Resume"); }, [] { click(byToolTip("Resume")); }, 10);
  add("uploads run again", [] { return byToolTip("Pause Orvanta Media uploads"); }, [] {}, 10);
  add("click the album line", [this] {
    _before = QApplication::topLevelWidgets();
    return mainWindow() && albumLine();
  }, [] { click(albumLine()); }, 10);
  add("the album menu", [this] { return newTopLevel(); }, [this] {
    shot("desktop-album-menu");
    key("Escape");
  }, 10);

  // ---- The row menu.
  // The second name's menu, by a right click on it, closed with Escape.
  const auto rowMenu = [this](const QString& look, std::function<bool()> ready, std::function<void()> before) {
    add("right-click a name (" + look + ")", std::move(ready), [before] {
      before();
      QTableView* t = namesTable();
      const QRect r = t->visualRect(t->model()->index(1, 0));
      pointerClickAt(t->viewport()->mapToGlobal(r.center()), 3);
    });
    add("the row menu (" + look + ")", [] { return themedMenu(); }, [this, look] {
      shot("desktop-row-menu-" + look);
      key("Escape");
    }, 10);
    waitFor("Escape closes the row menu (" + look + ")", [] { return !themedMenu(); }, 3);
  };
  rowMenu("light", [] { return namesTable(); }, [] {});

  // ---- Settings, every section, both looks.
  const auto walkSettings = [this](const QString& look) {
    add("open Settings (" + look + ")", [] { return windowTitled("Settings") || gearButton(); }, [this] {
      if (windowTitled("Settings")) return;
      QWidget* gear = gearButton();
      const QPoint at = gear->mapToGlobal(gear->rect().center());
      say(QStringLiteral("   the gear at %1,%2; under the pointer then: %3")
              .arg(at.x())
              .arg(at.y())
              .arg(QApplication::widgetAt(at) ? QApplication::widgetAt(at)->metaObject()->className() : "nothing"));
      click(gear);
    });
    add("Settings (" + look + ")", [] { return windowTitled("Settings"); }, [] {}, 10);
    for (const QString section : {"General", "Tether", "Backup", "Orvanta Media", "Veriz Arad", "Voda Zozur",
                                  "Shortcuts"}) {
      add("section " + section + " (" + look + ")", [] { return windowTitled("Settings"); }, [section] {
        if (QWidget* b = byText(section, true)) click(b);
      });
      add("show " + section + " (" + look + ")",
          [section] { return windowTitled("Settings") && windowTitled("Settings")->windowTitle().endsWith(section); },
          [this, section, look] {
            const QString name = QString(section).toLower().replace(' ', '-');
            shot(QStringLiteral("desktop-settings-%1-%2").arg(name, look), windowTitled("Settings"));
            if (section == "Orvanta Media")
              check(byText("Sign out", true) && byText("On", true) && byText("Off", true),
                    "the Orvanta Media section shows no Sign out, On and Off");
          },
          5);
      if (section == "Backup" && look == "light") {
        add("click the Backup 2 leg", [] { return byText("Backup 2: No folder", true); },
            [] { click(byText("Backup 2: No folder", true)); }, 5);
        add("the leg's menu", [] { return themedMenu() && byText("Choose Backup 2 Folder…", true); }, [this] {
          shot("desktop-backup-leg-menu");
          key("Escape");
        }, 5);
      }
    }
  };
  walkSettings("light");
  add("choose the dark look", [] { return windowTitled("Settings"); }, [] {
    if (QWidget* b = byText("General", true)) click(b);
  });
  add("Dark", [] { return byText("Dark", true); }, [] { click(byText("Dark", true)); }, 5);
  walkSettings("dark");
  add("close Settings", [] { return byText("Close", true); }, [] { click(byText("Close", true)); });
  rowMenu("dark", [] { return !windowTitled("Settings") && namesTable(); }, [this] { shot("desktop-main-window-dark"); });
}

Run* g_run = nullptr;

void startRun() {
  // Only this process: the worker and the tools it starts run as they would.
  qunsetenv("LD_PRELOAD");
  // Started with the application; the script waits for its windows.
  QTimer::singleShot(0, [] { g_run = new Run; });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startRun)
