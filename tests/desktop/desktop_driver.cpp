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
// screen); ORVANTA_DESKTOP_TARGET,
// ORVANTA_DESKTOP_BACKUP and ORVANTA_DESKTOP_BACKUP2: folders to choose;
// ORVANTA_DESKTOP_APPROVE: a command that approves the pending sign-in at the
// Orvanta Media double.
// ORVANTA_DESKTOP_PHASE picks the walk: "walk" (the default), or a first
// launch over a sign-in already in the Secret Service, "decline" or
// "first-launch"; for those ORVANTA_DESKTOP_MEDIA_LOG is the double's request
// log, and for "first-launch" ORVANTA_DESKTOP_SIMCAM the simulated camera's
// tool, ORVANTA_DESKTOP_HUB_FILE a venue hub's service file to move into the
// service folder ORVANTA_DESKTOP_SERVICES, ORVANTA_DESKTOP_TARGET the target.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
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

// The menu open on screen, if any.
QMenu* openMenuOnScreen() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) return m;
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

bool listHas(const QString& name) {
  QTableView* t = namesTable();
  if (!t) return false;
  for (int r = 0; r < t->model()->rowCount(); ++r)
    for (int c = 0; c < t->model()->columnCount(); ++c)
      if (t->model()->index(r, c).data().toString().startsWith(name)) return true;
  return false;
}

// A question on screen (a sheet or alert) showing this text.
QWidget* questionShowing(const QString& text) {
  QWidget* label = find([&](QWidget* w) {
    return qobject_cast<QLabel*>(w) && qobject_cast<QDialog*>(w->window()) && textOf(w) == text;
  });
  return label ? label->window() : nullptr;
}

// The lines of the Orvanta Media double's request log.
int mediaRequests() {
  QFile f(env("ORVANTA_DESKTOP_MEDIA_LOG"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return int(f.readAll().count('\n'));
}

// Photos in a folder.
int photosIn(const QString& folder) { return int(QDir(folder).entryList({"*.JPG", "*.jpg"}, QDir::Files).size()); }

// What each row of the names table reads as: its first text (a heading's
// title, or the name).
QStringList tableTexts() {
  QStringList out;
  if (QTableView* t = namesTable())
    for (int r = 0; r < t->model()->rowCount(); ++r) {
      QString text;
      for (int c = 0; c < t->model()->columnCount() && text.isEmpty(); ++c)
        text = t->model()->index(r, c).data().toString();
      out << text;
    }
  return out;
}

// The display row of the names table that shows this text, or -1.
int tableRowShowing(const QString& text) { return int(tableTexts().indexOf(text)); }

// The middle of the name in a display row, on the screen.
QPoint nameCellCentre(int row) {
  QTableView* t = namesTable();
  for (int c = 0; c < t->model()->columnCount(); ++c)
    if (!t->model()->index(row, c).data().toString().isEmpty())
      return t->viewport()->mapToGlobal(t->visualRect(t->model()->index(row, c)).center());
  return t->viewport()->mapToGlobal(t->visualRect(t->model()->index(row, 0)).center());
}

QWidget* fileDialog() {
  return find([](QWidget* w) { return qobject_cast<QFileDialog*>(w); });
}

// A button of a question on screen whose text starts with `prefix`.
QWidget* questionButton(const QString& prefix) {
  return find([&](QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) && qobject_cast<QDialog*>(w->window()) && textOf(w).startsWith(prefix);
  });
}

// ---------------------------------------------------------------- hands

void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }

void pointerClickAt(QPoint global, int button = 1) {
  xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click",
           QString::number(button)});
}

void click(QWidget* w, int button = 1) { pointerClickAt(w->mapToGlobal(w->rect().center()), button); }

// The press, a slow drag and the release, left to run while the application
// handles them (a drag runs a loop of its own).
void pointerDrag(QPoint from, QPoint to) {
  QString script = QStringLiteral("xdotool mousemove --sync %1 %2 mousedown 1; sleep 0.3").arg(from.x()).arg(from.y());
  for (int i = 1; i <= 8; ++i)
    script += QStringLiteral("; xdotool mousemove %1 %2; sleep 0.08")
                  .arg(from.x() + (to.x() - from.x()) * i / 8)
                  .arg(from.y() + (to.y() - from.y()) * i / 8);
  script += QStringLiteral("; sleep 0.4; xdotool mouseup 1");
  QProcess::startDetached(QStringLiteral("sh"), {"-c", script});
}

// The menu bar's menu of that title, opened where the pointer lands on it.
QMenu* openMainMenu(const QString& title) {
  QMainWindow* m = mainWindow();
  QMenuBar* bar = m ? m->menuBar() : nullptr;
  if (!bar) return nullptr;
  for (QAction* a : bar->actions())
    if (a->text().remove('&') == title && a->menu()) {
      pointerClickAt(bar->mapToGlobal(bar->actionGeometry(a).center()));
      return a->menu();
    }
  return nullptr;
}

// An item of an open menu, clicked where the pointer lands on it.
bool chooseMenuItem(QMenu* menu, const QString& title) {
  if (!menu || !menu->isVisible()) return false;
  for (QAction* a : menu->actions())
    if (a->text().remove('&').section('\t', 0, 0) == title) {
      pointerClickAt(menu->mapToGlobal(menu->actionGeometry(a).center()));
      return true;
    }
  return false;
}
void key(const QString& keys) { xdotool({"key", keys}); }
void type(const QString& text) { xdotool({"type", "--delay", "15", "--", text}); }

// ---------------------------------------------------------------- the run

// A step's bound is what it needs on an idle machine; on a loaded one
// (a suite of parallel tests and builds beside it, a load near twice the
// cores) everything takes longer. Waits end as soon as the thing is there,
// so only a step that fails waits out its whole bound.
constexpr double kLoadedMachine = 5;

struct Step {
  QString name;
  std::function<bool()> ready;  // waited for (up to `timeout` seconds, times kLoadedMachine)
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
  // The step the run waits for now, beside the report: what the run's script
  // names when it has to end the application.
  void waitingFor(const QString& step) {
    QFile now(_report.fileName() + QStringLiteral(".now"));
    if (now.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) QTextStream(&now) << step << "\n";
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
    // The machine's disk nearly full: the warning comes once, and a person
    // answers it before going on.
    if (byText("Laptop Storage Critical") && answerQuestion({"OK"})) {
      say(QStringLiteral("   the disk is nearly full: its warning answered"));
      return;
    }
    if (_at >= _steps.size()) return finish();
    if (_settleUntil.isValid() && !_settleUntil.hasExpired(350)) return;
    Step& s = _steps[_at];
    if (!_stepClock.isValid()) {
      _stepClock.start();
      waitingFor(s.name);
    }
    if (!s.ready()) {
      if (_stepClock.elapsed() > s.timeout * kLoadedMachine * 1000) {
        fail(QStringLiteral("not there after %1 s").arg(s.timeout * kLoadedMachine));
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
    waitingFor(QStringLiteral("the application to quit after its last step"));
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

  // Whatever question comes up answers with the first button of these it has;
  // of two questions at once, the one in front (its button where the pointer lands).
  bool answerQuestion(const QStringList& preferred) {
    for (const QString& t : preferred)
      if (QWidget* b = byText(t, true); b && qobject_cast<QDialog*>(b->window()) &&
                                         QApplication::widgetAt(b->mapToGlobal(b->rect().center())) == b) {
        click(b);
        return true;
      }
    return false;
  }

  void buildScript();
  void buildDeclineScript();
  void buildFirstLaunchScript();
  // Steps: Settings from the gear, General, the look, Close.
  void chooseLook(const QString& look);
  // Steps: the licence (held up to `seconds`), and that the online side sent
  // and asked nothing while it waited; a picture of it.
  void licenceAsksFirst(const QString& shotName);
  void pauseAndResumeBackupCard(const QString& label, const QString& look);
  void mergeRawAndJpegFrames(const QString& target);
  void importListAsPeopleKeepIt();
  void chooseFromMenuBar(const QString& menu, const QString& item, std::function<void()> before = {});
  void importListFile(const QString& file, const QByteArray& bytes);
  void backupMenu(const QString& look);

  // A step of the tour: its count ("STEP n OF m") stays what the first step
  // said, and every text of the bubble shows whole.
  void checkTourStep(QWidget* stepLabel) {
    static const QRegularExpression count(QStringLiteral("^STEP (\\d+) OF (\\d+)$"));
    const auto m = count.match(textOf(stepLabel));
    if (m.hasMatch()) {
      const int of = m.captured(2).toInt();
      if (_tourCount == 0) _tourCount = of;
      else if (of != _tourCount)
        fail(QStringLiteral("step %1 counts %2 steps, the first step %3").arg(m.captured(1)).arg(of).arg(_tourCount));
    }
    for (QWidget* v : stepLabel->parentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      auto* l = static_cast<QLabel*>(v);
      if (!onScreen(l) || !l->wordWrap() || l->text().isEmpty()) continue;
      if (l->heightForWidth(l->width()) > l->height() + 1)
        fail(QStringLiteral("\"%1\" needs %2 points and has %3").arg(l->text()).arg(l->heightForWidth(l->width()))
                 .arg(l->height()));
      // A title on two lines, once.
      if (l != stepLabel && l->font().bold() && l->height() > 30 && !_tourTwoLineShot) {
        _tourTwoLineShot = true;
        shot(QStringLiteral("desktop-tour-two-line-title"));
      }
    }
  }

  // A window on screen that was not there before the last click.
  QWidget* newTopLevel() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (onScreen(w) && !_before.contains(w)) return w;
    return nullptr;
  }
  QWidgetList _before;

  QString _shots;
  QFile _report;
  const int _requestsAtStart = mediaRequests();
  QElapsedTimer _licenceShown, _questionSeen;
  int _heldPhotos = 0, _photosElsewhere = 0, _untitledPhotos = 0;
  std::vector<Step> _steps;
  size_t _at = 0;
  int _failures = 0;
  bool _busy = false;
  QTimer _timer;
  QElapsedTimer _stepClock, _settleUntil, _lastTourClick;
  int _tourShots = 0, _tourCount = 0;
  bool _tourTwoLineShot = false;
};

void Run::licenceAsksFirst(const QString& shotName) {
  waitFor("the licence", [this] {
    if (!byText("Accept and Continue", true)) return false;
    if (!_licenceShown.isValid()) _licenceShown.start();
    return true;
  }, 60);
  // A few seconds with the licence up: what the online side would send at
  // its start (version, user, albums) and its album question come within them.
  add("nothing online before the licence is accepted", [this] { return _licenceShown.hasExpired(4000); }, [this, shotName] {
    check(mediaRequests() == _requestsAtStart,
          QStringLiteral("the double had %1 requests while the licence waited").arg(mediaRequests() - _requestsAtStart));
    check(!questionShowing("Which album is this shoot for?"), "the album question came before the licence");
    shot(shotName);
  }, 10);
  add("tick the licence's box", [] { return find([](QWidget* w) { return qobject_cast<QCheckBox*>(w); }); },
      [] { click(find([](QWidget* w) { return qobject_cast<QCheckBox*>(w); })); });
  waitFor("the box enables Accept and Continue", [] {
    QWidget* accept = byText("Accept and Continue", true);
    return accept && accept->isEnabled();
  }, 5);
}

void Run::chooseLook(const QString& look) {
  add("open Settings for the " + look + " look", [] { return windowTitled("Settings") || gearButton(); }, [] {
    if (!windowTitled("Settings")) click(gearButton());
  });
  add("General (" + look + ")", [] { return windowTitled("Settings") && byText("General", true); },
      [] { click(byText("General", true)); });
  add(look, [look] { return byText(look, true); }, [look] { click(byText(look, true)); }, 5);
  add("close Settings (" + look + ")", [] { return byText("Close", true); }, [] { click(byText("Close", true)); });
  waitFor("Settings closed (" + look + ")", [] { return !windowTitled("Settings"); }, 5);
}

// A first launch on a new profile whose Secret Service still holds a
// sign-in: nothing online before the licence; Decline quits.
void Run::buildDeclineScript() {
  licenceAsksFirst("desktop-licence-stored-sign-in");
  add("decline and quit", [] { return byText("Decline and Quit", true); },
      [] { click(byText("Decline and Quit", true)); });
  // The run's script checks that the program ended; still here, it failed.
  waitFor("the application ends", [] { return false; }, 15);
}

// The same first launch accepted: the album question comes in front of
// everything; then Veriz Arad holds for a performer not reviewed, and a
// venue hub without the show takes over.
void Run::buildFirstLaunchScript() {
  const QString target = env("ORVANTA_DESKTOP_TARGET");
  const QString holding = target + "/Not reviewed - 14 Yara Long";
  const auto simcam = [](const QString& what) {
    QProcess::execute(env("ORVANTA_DESKTOP_SIMCAM"), {what});
  };
  const auto stageCard = [] { return byToolTip(QString::fromUtf8("Veriz Arad — ")); };
  const auto banner = [] { return find([](QWidget* w) {
      return qobject_cast<QLabel*>(w) && textOf(w).startsWith("Not reviewed: 14 Yara Long");
    }); };
  licenceAsksFirst("desktop-licence-first-launch");
  add("accept", [] { return byText("Accept and Continue", true); }, [] { click(byText("Accept and Continue", true)); });
  // The resume question of the main window may come first; the album question
  // then stands in front of it and of everything else.
  // (Once the window manager has placed it: a window just mapped may still move.)
  add("the album question in front", [this] {
    QWidget* q = questionShowing("Which album is this shoot for?");
    QWidget* button = byText("Shoot into This Album", true);
    if (q && button && button->window() == q &&
        QApplication::widgetAt(button->mapToGlobal(button->rect().center())) == button) {
      if (!_questionSeen.isValid()) _questionSeen.start();
      return _questionSeen.hasExpired(700);
    }
    _questionSeen.invalidate();
    answerQuestion({"Resume", "OK"});  // a question in front of it goes first
    return false;
  }, [this] {
    shot("desktop-album-question-first-launch");
    click(byText("Shoot into This Album", true));
  }, 30);
  add("answer what else the launch asks", [this] {
    if (answerQuestion({"Shoot into This Album", "Resume", "Not Now", "OK"})) return false;
    return mainWindow() && !find([](QWidget* w) { return qobject_cast<QDialog*>(w->window()) && w->window() != w; });
  }, [] {}, 20);
  add("held for a performer not reviewed", [=] {
    QWidget* card = stageCard();
    return banner() && card && card->toolTip().contains("Not reviewed · 14 Yara Long");
  }, [=] { simcam("shoot"); }, 40);
  add("the held photo and its row", [=] { return photosIn(holding) >= 1 && listHas("Not reviewed - 14 Yara Long"); },
      [this, holding] {
        _heldPhotos = photosIn(holding);
        shot("desktop-holding-light");
      }, 20);
  // Orvanta Media ▸ Sign in… while signed in says who is.
  add("Orvanta Media ▸ Sign in… signed in", [] {
    return mainWindow() && mainWindow()->menuBar();
  }, [] {
    QMenuBar* bar = mainWindow()->menuBar();
    for (QAction* a : bar->actions())
      if (a->text().remove('&') == "Orvanta Media")
        pointerClickAt(bar->mapToGlobal(bar->actionGeometry(a).center()));
  });
  add("Sign in…", [] {
    return find([](QWidget* w) { return qobject_cast<QMenu*>(w); });
  }, [] {
    auto* menu = qobject_cast<QMenu*>(find([](QWidget* w) { return qobject_cast<QMenu*>(w); }));
    for (QAction* a : menu->actions())
      if (a->text().remove('&').startsWith("Sign in"))
        pointerClickAt(menu->mapToGlobal(menu->actionGeometry(a).center()));
  }, 5);
  add("it says who is signed in", [] { return questionShowing("Already signed in"); }, [this] {
    shot("desktop-already-signed-in");
    click(byText("OK", true));
  }, 10);
  waitFor("the notice closed", [] { return !questionShowing("Already signed in"); }, 5);
  chooseLook("Dark");
  add("holding in the dark look", [=] { return banner(); }, [this] { shot("desktop-holding-dark"); }, 5);
  // A venue hub for the album, with no show of its own, is found on the network.
  add("a venue hub without the show appears", [] { return true; }, [] {
    const QString file = env("ORVANTA_DESKTOP_HUB_FILE");
    QFile::rename(file, env("ORVANTA_DESKTOP_SERVICES") + "/" + QFileInfo(file).fileName());
  });
  add("the holding ends with the source", [=] {
    QWidget* card = stageCard();
    return card && card->toolTip().contains("not set up for this album") && !banner() &&
           byText(QString::fromUtf8("Veriz Arad · Venue Wi-Fi"));
  }, [=] {
    shot("desktop-holding-ended-dark");
    check(!stageCard()->toolTip().contains("Mia"), "the card still names the service's caller");
    _photosElsewhere = photosIn(target) + photosIn(target + "/Anna Berg") + photosIn(target + "/Ben Cole") +
                       photosIn(target + "/Walk-in");
    _untitledPhotos = photosIn(target + "/untitled");
    simcam("shoot");
  }, 40);
  // Nobody is shown selected once the holding ends: the photo has no name.
  add("the next photo goes to untitled", [=] { return photosIn(target + "/untitled") > _untitledPhotos; }, [=] {
    check(photosIn(holding) == _heldPhotos, "a photo went to the holding folder after it ended");
    check(photosIn(target) + photosIn(target + "/Anna Berg") + photosIn(target + "/Ben Cole") +
                  photosIn(target + "/Walk-in") == _photosElsewhere,
          "a photo went to a person nobody selected");
  }, 20);
  chooseLook("Light");
  add("the holding ended, light", [] { return mainWindow(); }, [this] { shot("desktop-holding-ended-light"); }, 5);
}

void Run::buildScript() {
  const QString phase = env("ORVANTA_DESKTOP_PHASE");
  if (phase == "decline") return buildDeclineScript();
  if (phase == "first-launch") return buildFirstLaunchScript();
  const QString target = env("ORVANTA_DESKTOP_TARGET");
  const QString backup = env("ORVANTA_DESKTOP_BACKUP");
  const QString backup2 = env("ORVANTA_DESKTOP_BACKUP2");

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
    if (QWidget* step = find([](QWidget* w) { return textOf(w).startsWith("STEP "); })) {
      if (_lastTourClick.isValid() && !_lastTourClick.hasExpired(700)) return false;  // the step redraws
      QWidget* next = byText("Next →", true);
      if (!next) next = byText("Done", true);
      if (!next) return false;
      if (_tourShots++ < 2) shot(QStringLiteral("desktop-tour-%1").arg(_tourShots));
      checkTourStep(step);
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

  // ---- The Backup card's pause button pauses and resumes, nothing else.
  pauseAndResumeBackupCard("backup", "light");

  // ---- A merge of RAW+JPEG frames into a person with photos.
  mergeRawAndJpegFrames(target);

  // ---- A list as people keep it, through List ▸ Import CSV….
  importListAsPeopleKeepIt();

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
  backupMenu("light");

  // ---- Settings, every section, both looks.
  const auto walkSettings = [this, backup2](const QString& look) {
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
          click(byText("Choose Backup 2 Folder…", true));
        }, 5);
        add("choose the Backup 2 folder", [] { return fileDialog(); }, [backup2] {
          type(backup2);
          key("Return");
        }, 10);
        waitFor("Backup 2 has its folder", [] { return !fileDialog() && !byText("Backup 2: No folder", true); }, 10);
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
  pauseAndResumeBackupCard("backup", "dark");
  pauseAndResumeBackupCard("backup 2", "dark");
  backupMenu("dark");
}

// The Backup menu of the menu bar, its disabled items drawn flat; Escape closes it.
void Run::backupMenu(const QString& look) {
  add("open the Backup menu (" + look + ")", [] { return mainWindow(); }, [] { openMainMenu("Backup"); });
  add("the Backup menu (" + look + ")", [] { return openMenuOnScreen(); }, [this, look] {
    shot("desktop-menu-backup-" + look, openMenuOnScreen());
    key("Escape");
  }, 5);
  waitFor("Escape closes the Backup menu (" + look + ")", [] { return !openMenuOnScreen(); }, 3);
}

// The card's pause button, clicked twice: paused, then copying again, and
// the folder chooser of the card under it never opens.
void Run::pauseAndResumeBackupCard(const QString& label, const QString& look) {
  const QString pause = QStringLiteral("Pause %1 copying").arg(label), resume = QStringLiteral("Resume %1 copying").arg(label);
  const QString name = QString(label).replace(' ', '-');
  const auto exactTip = [](const QString& tip) { return find([tip](QWidget* w) { return w->toolTip() == tip; }); };
  add(QStringLiteral("click the %1 card's pause button (%2)").arg(label, look),
      [exactTip, pause] { return mainWindow() && exactTip(pause); }, [exactTip, pause] { click(exactTip(pause)); });
  add(QStringLiteral("the %1 card paused (%2)").arg(label, look),
      [exactTip, resume] { return fileDialog() || exactTip(resume); },
      [this, exactTip, resume, name, look] {
        if (fileDialog()) {
          fail(QStringLiteral("the pause button opened the folder chooser"));
          key("Escape");
          return;
        }
        shot(QStringLiteral("desktop-%1-paused-%2").arg(name, look));
        click(exactTip(resume));
      }, 10);
  add(QStringLiteral("the %1 card copies again (%2)").arg(label, look),
      [exactTip, pause] { return fileDialog() || exactTip(pause); },
      [this] {
        if (!fileDialog()) return;
        fail(QStringLiteral("the resume button opened the folder chooser"));
        key("Escape");
      }, 10);
}

// Two people's photos shot RAW+JPEG, copied into their folders as a person
// copies files in; the list rescanned; one name dragged onto the other.
void Run::mergeRawAndJpegFrames(const QString& target) {
  add("copy RAW+JPEG frames into two folders", [] { return mainWindow(); }, [target] {
    const auto frame = [&](const QString& person, int number, const QColor& colour) {
      const QString dir = target + "/" + person;
      QDir().mkpath(dir);
      const QString base = dir + QStringLiteral("/%1_%2").arg(person).arg(number, 4, 10, QChar('0'));
      QImage image(96, 64, QImage::Format_RGB32);
      image.fill(colour);
      image.save(base + ".JPG", "JPG");
      QFile raw(base + ".CR3");
      if (raw.open(QIODevice::WriteOnly)) raw.write(QStringLiteral("raw of %1 %2").arg(person).arg(number).toUtf8());
    };
    for (int i = 1; i <= 4; ++i) frame("Ella Fox", i, QColor(40 * i, 90, 160));
    for (int i = 1; i <= 3; ++i) frame("Gus Hale", i, QColor(200, 50 * i, 60));
  });
  chooseFromMenuBar("List", "Rescan Target Folder");
  waitFor("the rescan lists both", [] { return tableRowShowing("Ella Fox") >= 0 && tableRowShowing("Gus Hale") >= 0; },
          10);
  add("drag Gus Hale onto Ella Fox", [] { return true; }, [] {
    pointerDrag(nameCellCentre(tableRowShowing("Gus Hale")), nameCellCentre(tableRowShowing("Ella Fox")));
  });
  add("the move asks first", [] { return questionButton("Move "); }, [this] {
    shot("desktop-merge-question");
    click(questionButton("Move "));
  }, 15);
  add("each RAW+JPEG pair keeps one number", [target] {
    return !QFileInfo::exists(target + "/Gus Hale") && QFileInfo::exists(target + "/Ella Fox/Ella Fox_0007.CR3");
  }, [this, target] {
    const QString dir = target + "/Ella Fox/";
    for (int i = 1; i <= 3; ++i) {
      const QString base = dir + QStringLiteral("Ella Fox_%1").arg(4 + i, 4, 10, QChar('0'));
      QFile raw(base + ".CR3");
      check(raw.open(QIODevice::ReadOnly) && raw.readAll() == QStringLiteral("raw of Gus Hale %1").arg(i).toUtf8(),
            base + ".CR3 is not Gus Hale's RAW " + QString::number(i));
      const QImage jpeg(base + ".JPG");
      check(!jpeg.isNull() && jpeg.pixelColor(10, 10).red() > 150, base + ".JPG is not Gus Hale's JPEG");
    }
    check(QDir(dir).entryList(QDir::Files).size() == 14, QStringLiteral("Ella Fox holds %1 files, not 14")
                                                            .arg(QDir(dir).entryList(QDir::Files).size()));
    shot("desktop-merged");
  }, 20);
}

// A spreadsheet's list: first and last names apart, a sum under the people,
// the UTF-8 mark before Windows-1252 text with one undefined byte, a person
// of no section between sections.
void Run::importListAsPeopleKeepIt() {
  importListFile(QDir::homePath() + "/Guests.csv",
                 "\xEF\xBB\xBF" "First Name,Last Name,Section\r\nAnna,Berg,Juniors\r\nCarla,Diaz,Juniors\r\n"
                 "David,Eze,\r\nElla,Fox,Seniors\r\nJos\xE9,Mar\xEDn,Seniors\r\nZo\x81,Lane,Seniors\r\nTotal,,6\r\n");
  add("the import says what it read", [] { return byText("Imported 6 names"); }, [this] {
    shot("desktop-import-notice");
    check(find([](QWidget* w) { return textOf(w).startsWith("1 character of “Guests.csv” could not be read"); }),
          "the notice does not count the character it could not read");
    // It says only what the reader does, and names no program of the Mac only.
    for (const char* untrue : {"FIRST COLUMN", "double-clicking the Notes column", "Numbers"})
      check(!find([untrue](QWidget* w) { return qobject_cast<QDialog*>(w->window()) && textOf(w).contains(untrue); }),
            QStringLiteral("the notice says \"%1\"").arg(untrue));
    answerQuestion({"OK"});
  }, 10);
  const QStringList imported{"JUNIORS", "Anna Berg", "Carla Diaz", "NO SECTION", "David Eze", "SENIORS", "Ella Fox",
                             QString::fromUtf8("José Marín"), QString::fromUtf8("Zo\uFFFD Lane")};
  add("the list as the file has it", [] { return tableRowShowing("Anna Berg") >= 0 && !byText("Imported 6 names"); },
      [this, imported] {
        check(tableTexts() == imported, "the list shows " + tableTexts().join(" | "));
        shot("desktop-imported-list");
      }, 10);
  // A header alone: nothing changes, and a sheet says so.
  importListFile(QDir::homePath() + "/Header only.csv", "First Name,Last Name,Section\r\n");
  add("the import says there are no names", [] { return byText("No names in “Header only.csv”"); }, [this] {
    shot("desktop-import-no-names");
    answerQuestion({"OK"});
  }, 10);
  add("the list is as it was", [] { return !byText("No names in “Header only.csv”"); }, [this, imported] {
    check(tableTexts() == imported, "the list shows " + tableTexts().join(" | "));
  }, 10);
}

// A menu bar item, chosen where the pointer lands: the menu, then the item.
void Run::chooseFromMenuBar(const QString& menu, const QString& item, std::function<void()> before) {
  add(menu + " ▸ " + item, [] { return mainWindow(); }, [before, menu] {
    if (before) before();
    openMainMenu(menu);
  }, 5);
  add("choose " + item, [] { return openMenuOnScreen(); },
      [this, item] { check(chooseMenuItem(openMenuOnScreen(), item), "no item " + item); }, 5);
}

// A list file written as a person saves it, then List ▸ Import CSV… of it
// over the list there.
void Run::importListFile(const QString& file, const QByteArray& bytes) {
  chooseFromMenuBar("List", "Import CSV…", [file, bytes] {
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  });
  add("choose " + QFileInfo(file).fileName(), [] { return fileDialog(); }, [file] {
    type(file);
    key("Return");
  }, 10);
  add("replace the list", [] { return questionButton("Replace"); }, [] { click(questionButton("Replace")); }, 10);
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
