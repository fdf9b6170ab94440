// The Tether and Backup sections of the Settings window: their controls,
// the folder path labels and the layout of both contents.
#include <QDir>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
#include <QLineEdit>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/suffix_chip.h"
#include "kit/text_field.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "app/mainwindow/control_state.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_window.h"
#include "app/shell/target_choice.h"
#include "backup/backup.h"
#include "backup/backup_views.h"
#include "tether/filing/capture_filing.h"
#include "tether/station/station.h"
#include "base/qt/qt_text.h"

namespace {

constexpr double kWidth = 556;

OrvantaLabel* header(const QString& text, QWidget* parent, double points = 10) {
  OrvantaLabel* l = makeLabel(text, parent);
  l->setFont(orvanta_bold_system_font(points));
  l->setTextColor(orvanta_theme_help());
  return l;
}

OrvantaLabel* pathLabel(const QString& text, QWidget* parent) {
  OrvantaLabel* l = makeLabel(text, parent);
  l->setFont(orvanta_system_font(11));
  l->setTextColor(orvanta_theme_help());
  l->setElideMode(Qt::ElideMiddle);
  l->setReadableCut(true);  // a path loses its middle folders, never a letter of its last
  return l;
}

// A folder for people: the home folder written "~".
QString withTilde(const QString& path) {
  const QString home = QDir::homePath();
  // The slash keeps a neighbour apart: with home /home/u, the path /home/u/Photos becomes ~/Photos
  // and /home/u2 stays whole. A home of “/” is left out, or the path “/” itself would read “~”.
  if (!home.isEmpty() && home != QLatin1String("/") &&
      (path == home || path.startsWith(home + QLatin1Char('/'))))
    return QStringLiteral("~") + path.mid(home.size());
  return path;
}

// The tooltip keeps the full path while the label shows the short one. An empty path shows the
// text in none and clears the tooltip; a label not built yet is passed over.
void showPath(OrvantaLabel* label, const QString& path, const QString& none) {
  if (!label) return;
  label->setText(path.isEmpty() ? none : withTilde(path));
  label->setToolTip(path);
}

// A choice group of n buttons across the content's width.
void placeChoice(const std::vector<OrvantaButton*>& buttons, double y, double width) {
  const double n = double(buttons.size());
  // The gaps of 8 come off first and the rest is shared: three buttons in 556 get (556 - 16) / 3 =
  // 180 each, at x = 0, 188 and 376. With no buttons the result goes unused, as the loop does not
  // run.
  const double w = (width - 8 * (n - 1)) / n;
  for (std::size_t i = 0; i < buttons.size(); ++i) orvanta_set_frame(buttons[i], QRectF(i * (w + 8), y, w, 30));
}

// The running position of a content laid out from its top: a header
// stands 14 below the top or 18 + 14 below the row above it, and its row of
// buttons 6 + 30 below the header.
struct HeaderRows {
  double top;
  double row = -1;
  // Places one header and returns the y of the row under it; y grows upwards, so lower rows have
  // smaller values. With top = 500 the first header is at 486 and its row at 450, the next header
  // at 418 and its row at 382. A null header still takes its space, so the rows below stay put.
  double next(QWidget* header, double width) {
    const double y = row < 0 ? top - 14 : row - 32;
    if (header) orvanta_set_frame(header, QRectF(0, y, width, 14));
    row = y - 36;
    return row;
  }
};

// A title too long for its button at 13 pt is set smaller (down to 10 pt)
// before it would be cut.
void styleFitted(QAbstractButton* b, const QString& title, const OrvantaColor& colour, bool enabled, double width) {
  styleButtonToFit(b, title, colour, enabled, width);
}

}  // namespace

// Builds the controls of both contents once; a second call returns at once. Nothing is placed
// here, as the positions come from layoutSettingsContentSplit. Without an app the controls are
// still built, but their actions do nothing.
void OrvantaSettings::buildTetherContent(QWidget* host) {
  if (_settingsContent) return;
  if (!host) host = new QWidget;
  _settingsContent = host;
  _settingsContentHost = host->parentWidget();
  OrvantaAppDelegate* a = _app;
  OrvantaCaptureSettings* cs = a ? &a->filing().settings() : nullptr;
  // The order matters, because the labels are found by position, from 0 for the target folder to 8
  // for the favorite file types, both when four of them move to the backup content and in the
  // layout. A title put in the middle would shift those after it.
  const char* titles[] = {"TARGET FOLDER",    "BACKUP FOLDER", "FAVORITES FOLDER", "DESTINATION",         "CAMERA FILE TYPE",
                          "TAGS",             "NUMBERING",     "BACKUP FILE TYPES", "FAVORITE FILE TYPES"};
  for (const char* t : titles) _settingsSectionLabels.push_back(header(QLatin1String(t), host));

  _folderButton = makeButton(QStringLiteral("Change…"), [a](OrvantaButton*) {
    if (a) a->targetChoice().selectFolder();
  }, host);
  _folderButton->setToolTip(QStringLiteral("Choose the folder where captured images are saved"));
  _settingsFolderPathLabel = pathLabel(QStringLiteral("No folder chosen"), host);

  // Makes one button per choice. The choice's tag, not its position, goes to select and into the
  // “tag” property, whereas controlFor finds a button by its position.
  auto group = [host](const std::vector<OrvantaCaptureSettings::Choice>& choices,
                      std::function<void(long)> select) {
    std::vector<OrvantaButton*> out;
    for (const auto& c : choices) {
      OrvantaButton* b = makeButton(c.title, [select, tag = c.tag](OrvantaButton*) { select(tag); }, host);
      b->setProperty("tag", qlonglong(c.tag));
      if (!c.tooltip.isEmpty()) b->setToolTip(c.tooltip);
      out.push_back(b);
    }
    return out;
  };
  _destButtons = group(OrvantaCaptureSettings::destinationChoices(), [cs](long t) {
    if (cs) cs->selectDestination(t);
  });
  _cameraTypeButtons = group(OrvantaCaptureSettings::cameraFileTypeChoices(), [cs](long t) {
    if (cs) cs->selectCameraFileType(t);
  });
  _numberingButtons = group(OrvantaCaptureSettings::numberingChoices(), [cs](long t) {
    if (cs) cs->selectNumbering(t);
  });
  OrvantaMainWindow* w = a ? a->shell().mainWindow() : nullptr;
  // The button belongs to the main window but sits in this content, and it is made here only if
  // the window has none. The layout places it at the right end of the row of tag chips.
  if (w && !w->_suffixManageButton) {
    w->_suffixManageButton = makeButton(QStringLiteral("Edit…"), [w](OrvantaButton*) { w->manageSuffixes(); }, host);
    w->_suffixManageButton->setToolTip(QStringLiteral("Add, rename, or remove tag buttons (up to 3, short labels)"));
  }

  // The Backup content holds the backup legs, the favourites and the file types.
  auto* backup = new QWidget(host->parentWidget());
  backup->resize(int(kWidth), 500);
  backup->hide();
  _backupSettingsContent = backup;
  for (int i : {1, 2, 7, 8}) _settingsSectionLabels[size_t(i)]->setParent(backup);
  _backupQueueHeader = header(QStringLiteral("QUEUE"), backup, 11);
  std::vector<std::pair<long, QString>> legs;
  if (a)
    for (const auto* leg : a->backup()._backupLegs) legs.emplace_back(leg->index, leg->label);
  else
    legs = {{1, QStringLiteral("Backup")}, {2, QStringLiteral("Backup 2")}};
  // A row's position in _legRows has to match its leg's number, since showBackupSettings reads leg
  // n at n - 1. The legs must therefore come numbered 1, 2 and so on, in that order.
  for (const auto& [index, label] : legs) {
    LegRow row;
    const long tag = index;
    // The Off title, the path text and the queue text are starting values, which
    // showBackupSettings replaces once it is given the leg's state.
    row.button = makeButton(QStringLiteral("%1: Off").arg(label), [a, tag](OrvantaButton*) {
      if (a) a->backup().backupButtonClicked(tag);
    }, backup);
    row.button->setProperty("tag", qlonglong(tag));
    styleButton(row.button, row.button->text(), OrvantaTheme::grayColor(), true);
    row.openButton = makeButton(QStringLiteral("Open"), [a, tag](OrvantaButton*) {
      if (a) a->backup().openBackupFolder(tag);
    }, backup);
    row.openButton->setProperty("tag", qlonglong(tag));
    row.openButton->setToolTip(orvantaLinuxWords(QStringLiteral("Open the %1 folder in Finder")).arg(label.toLower()));
    styleButton(row.openButton, QStringLiteral("Open"), OrvantaTheme::grayColor(), false);
    row.settingsPathLabel = pathLabel(
        index == 1 ? QStringLiteral("No backup folder") : QStringLiteral("No second backup folder (optional)"), backup);
    row.queueLabel = makeLabel(QStringLiteral("%1: no folder chosen").arg(label), backup);
    row.queueLabel->setFont(orvanta_semibold_system_font(13));
    row.queueLabel->setTextColor(OrvantaTheme::primaryTextColor());
    row.queueLabel->setElideMode(Qt::ElideMiddle);
    row.queueLabel->setReadableCut(true);
    row.clearQueueButton = makeButton(QStringLiteral("Clear %1 Queue…").arg(label), [a, tag](OrvantaButton*) {
      if (a) a->backup().clearBackupQueueOfLeg(tag);
    }, backup);
    row.clearQueueButton->setProperty("tag", qlonglong(tag));
    styleButton(row.clearQueueButton, row.clearQueueButton->text(), OrvantaTheme::grayColor(), false);
    _legRows.push_back(row);
  }
  _favoritesFolderButton = makeButton(QStringLiteral("Change…"), [a](OrvantaButton*) {
    if (a) a->tether().chooseFavoritesFolder();
  }, backup);
  _favoritesFolderButton->setToolTip(QStringLiteral("Choose the folder that keeps copies of your favorite photos"));
  _favoritesOpenButton = makeButton(QStringLiteral("Open"), [a](OrvantaButton*) {
    if (a) a->tether().openFavoritesFolder();
  }, backup);
  _favoritesOpenButton->setToolTip(orvantaLinuxWords(QStringLiteral("Open the Favorites folder in Finder")));
  _settingsFavoritesPathLabel = pathLabel(QStringLiteral("No favorites folder"), backup);
  // One builder serves both rows: the flag is captured, so the same choices set the favorite
  // format in one row and the backup format in the other.
  auto formats = [backup, cs](bool favourite) {
    std::vector<OrvantaButton*> out;
    for (const auto& c : OrvantaCaptureSettings::formatChoices()) {
      OrvantaButton* b = makeButton(c.title, [cs, favourite, tag = c.tag](OrvantaButton*) {
        if (!cs) return;
        if (favourite)
          cs->selectFavoriteFormat(tag);
        else
          cs->selectBackupFormat(tag);
      }, backup);
      b->setProperty("tag", qlonglong(c.tag));
      if (c.tag == 2)
        b->setToolTip(favourite ? QStringLiteral("Which files to copy when you star a favorite")
                                : QStringLiteral("Which files to mirror to the backup folder"));
      out.push_back(b);
    }
    return out;
  };
  _backupFormatButtons = formats(false);
  _favoriteFormatButtons = formats(true);
  // Until the control refresh styles them.
  for (const auto* set : {&_destButtons, &_cameraTypeButtons, &_numberingButtons, &_backupFormatButtons,
                          &_favoriteFormatButtons})
    for (OrvantaButton* b : *set) styleButton(b, b->text(), OrvantaTheme::grayColor(), true);
  for (OrvantaButton* b : {_folderButton, _favoritesFolderButton, _favoritesOpenButton})
    styleButton(b, b->text(), OrvantaTheme::grayColor(), true);
  if (a) a->backup().refreshBackupQueueSettings();
}

// The index counts only for the button groups, where one outside the group gives nullptr; for
// single buttons it is ignored. A control not listed here gives nullptr as well, and a single
// button may not be built yet, so the caller has to check the result.
QAbstractButton* OrvantaSettings::controlFor(OrvantaControl control, int index) const {
  auto at = [index](const std::vector<OrvantaButton*>& v) -> QAbstractButton* {
    return index >= 0 && index < int(v.size()) ? v[size_t(index)] : nullptr;
  };
  switch (control) {
    case OrvantaControl::FolderButton: return _folderButton;
    case OrvantaControl::FavoritesFolderButton: return _favoritesFolderButton;
    case OrvantaControl::FavoritesOpenButton: return _favoritesOpenButton;
    case OrvantaControl::ResetButton: return _resetButton;
    case OrvantaControl::DestButton: return at(_destButtons);
    case OrvantaControl::CameraTypeButton: return at(_cameraTypeButtons);
    case OrvantaControl::NumberingButton: return at(_numberingButtons);
    case OrvantaControl::BackupFormatButton: return at(_backupFormatButtons);
    case OrvantaControl::FavoriteFormatButton: return at(_favoriteFormatButtons);
    default: return nullptr;
  }
}

void OrvantaSettings::showBackupSettings(long leg, const OrvantaBackupSettingsView& v) {
  // Legs count from 1 and rows from 0, so leg 2 is row 1. A call for a leg without a row, as
  // before the content is built, is dropped.
  if (leg < 1 || leg > long(_legRows.size())) return;
  LegRow& row = _legRows[size_t(leg - 1)];
  _legRowsShown.resize(_legRows.size());
  auto& shown = _legRowsShown[size_t(leg - 1)];
  const bool dark = orvanta_theme_application_is_dark();
  // The theme is part of the comparison because a switch between light and dark calls for new
  // styling even when the view itself is the same. With both unchanged, the row is left alone.
  if (shown && shown->first == dark && shown->second == v) return;
  shown = std::make_pair(dark, v);
  // The 130 here and the 190 for the clear button are the widths that layoutSettingsContentSplit
  // gives them. If one side changes the other has to follow, or titles are fitted to the wrong
  // width.
  styleFitted(row.button, v.buttonTitle, orvantaBackupViewColour(v.buttonColour), true, 130);
  row.button->setToolTip(v.buttonTip);
  row.settingsPathLabel->setText(v.pathText);
  row.settingsPathLabel->setToolTip(v.pathTip);
  styleButton(row.openButton, QStringLiteral("Open"), OrvantaTheme::grayColor(), v.openEnabled);
  // A folder name too long for the row leaves the row whole, not cut in a
  // word: the folder is named in the row above and in the tip.
  row.queueLabel->setText(v.queueText);
  row.queueLabel->setShorterTexts(v.queueShortText.isEmpty() ? QStringList() : QStringList{v.queueShortText});
  row.queueLabel->setToolTip(v.queueText);
  styleFitted(row.clearQueueButton, v.clearTitle, OrvantaTheme::grayColor(), v.clearEnabled, 190);
}

// Does nothing before the content is built. The target and favorites paths are written directly,
// while the legs' path labels get their text in showBackupSettings.
void OrvantaSettings::refreshSettingsPaths() {
  if (!_settingsContent) return;
  showPath(_settingsFolderPathLabel, _app ? _app->shell()._targetDir : QString(), QStringLiteral("No folder chosen"));
  if (_app) _app->backup().refreshBackupButton();
  showPath(_settingsFavoritesPathLabel, _app ? _app->tether()._favoritesDir : QString(),
           QStringLiteral("No favorites folder"));
}

QString OrvantaSettings::startNumberText() const { return _startNumberField ? _startNumberField->text() : QString(); }

void OrvantaSettings::setStartNumberText(const QString& text) {
  if (_startNumberField) _startNumberField->setText(text);
}

void OrvantaSettings::layoutSettingsContent() {
  if (_settingsWindow) layoutSettingsContentSplit();
}

// Places both contents from their current heights downwards, so the heights have to be set before
// it runs. It can be run again: the starting number field is made once, and a chip is reparented
// only if it sits elsewhere.
void OrvantaSettings::layoutSettingsContentSplit() {
  QWidget* t = _settingsContent;
  QWidget* b = _backupSettingsContent;
  if (!t || !b) return;
  const double W = kWidth;
  auto label = [this](int i) { return _settingsSectionLabels[size_t(i)]; };
  auto place = [](QWidget* v, double x, double y, double w, double h) {
    if (v) orvanta_set_frame(v, QRectF(x, y, w, h));
  };

  // Tether: target, destination, camera file type, tags, numbering.
  HeaderRows rows{double(t->height())};
  double row = rows.next(label(0), W);
  place(_folderButton, W - 120, row, 120, 30);
  place(_settingsFolderPathLabel, 0, row + 5, W - 130, 18);
  placeChoice(_destButtons, rows.next(label(3), W), W);
  placeChoice(_cameraTypeButtons, rows.next(label(4), W), W);
  row = rows.next(label(5), W);
  OrvantaMainWindow* w = _app ? _app->shell().mainWindow() : nullptr;
  if (w) {
    double x = 0;
    for (OrvantaSuffixChip* chip : w->_suffixButtons) {
      // The chips are the main window's and are borrowed into this content. Changing a widget's
      // parent hides it, hence the show() below, and a chip that is already here is not moved
      // again.
      if (chip->parentWidget() != t) chip->setParent(t);
      // 52 wide, or as wide as its label needs: a six-letter label is cut at 52 in this system's fonts.
      const QFontMetricsF fm(orvanta_semibold_system_font(13));
      // An advance of 30 gives 48, so the chip stays at 52; one of 40.2 gives 41 + 18 = 59. The
      // next chip starts 6 further on.
      const double width = std::max(52.0, std::ceil(fm.horizontalAdvance(chip->text())) + 18);
      place(chip, x, row, width, 30);
      chip->show();
      x += width + 6;
    }
    if (w->_suffixManageButton) {
      place(w->_suffixManageButton, W - 80, row, 80, 30);
      w->_suffixManageButton->show();
    }
  }
  row = rows.next(label(6), W);
  placeChoice(_numberingButtons, row, W);
  if (_settingsWindow && !_startNumberField) {
    _startNumberLabel = makeLabel(QStringLiteral("Starting number"), t);
    _startNumberLabel->setFont(orvanta_system_font(12));
    _startNumberLabel->setTextColor(orvanta_theme_help());
    auto* field = new OrvantaTextField(t);
    field->setPlaceholderText(QStringLiteral("1"));
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setToolTip(QStringLiteral(
        "The number the next photo is given. A number a folder already has is skipped, never overwritten."));
    styleTextFieldBox(field);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    OrvantaAppDelegate* a = _app;
    // The signal also comes when the field loses focus, which can happen while the window goes
    // away; _tearingDown keeps such a late one from reaching the capture settings. With this as
    // context, the connection ends with the object.
    QObject::connect(field, &QLineEdit::editingFinished, this, [this, a] {
      if (a && !_tearingDown) a->filing().settings().startNumberChanged();
    });
    _startNumberField = field;
  }
  if (_startNumberField) {
    // The starting number is shown for continuous numbering only, so label and field hide when
    // each folder is numbered on its own. Without an app, numbering counts as continuous.
    const bool continuous = !(_app && _app->filing().settings().perFolderNumbering());
    const double sy = row - 10 - 26;
    place(_startNumberLabel, 0, sy + 4, 130, 18);
    place(_startNumberField, 134, sy, 90, 24);
    _startNumberLabel->setVisible(continuous);
    _startNumberField->setVisible(continuous);
    // What is being typed stays.
    if (!_startNumberField->hasFocus()) {
      styleTextFieldBox(_startNumberField);
      _startNumberField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // The number comes from the main window's counter field; with no window, no field or only
      // blanks, “1” is shown.
      const QString next = w && w->_counterField ? w->_counterField->text().trimmed() : QString();
      _startNumberField->setText(next.isEmpty() ? QStringLiteral("1") : next);
    }
  }

  // Backup: folders per leg, favourites, file types, queues.
  rows = HeaderRows{double(b->height())};
  row = rows.next(label(1), W);
  for (std::size_t i = 0; i < _legRows.size(); ++i) {
    const LegRow& r = _legRows[i];
    const double ry = row - 40.0 * double(i);
    place(r.button, W - 130, ry, 130, 30);
    // Counted from the right: 130 for the state button, 8 of gap and 64 for Open, which puts Open
    // at x = 354. The path label is 342 wide and so stops 12 short of it.
    place(r.openButton, W - 130 - 8 - 64, ry, 64, 30);
    place(r.settingsPathLabel, 0, ry + 5, W - 214, 18);
  }
  // HeaderRows knows only of the first leg's row, so it is told where the last one stands: with
  // two legs and row = 450 it goes on from 410. The max keeps an empty list from taking 1 from an
  // unsigned 0, which would wrap to a huge number.
  rows.row = row - 40.0 * double(std::max<std::size_t>(_legRows.size(), 1) - 1);  // the last leg's row
  row = rows.next(label(2), W);
  place(_favoritesFolderButton, W - 120, row, 120, 30);
  place(_favoritesOpenButton, W - 120 - 8 - 64, row, 64, 30);
  place(_settingsFavoritesPathLabel, 0, row + 5, W - 204, 18);
  placeChoice(_backupFormatButtons, rows.next(label(7), W), W);
  placeChoice(_favoriteFormatButtons, rows.next(label(8), W), W);
  double qy = rows.next(_backupQueueHeader, W);
  for (const LegRow& r : _legRows) {
    place(r.clearQueueButton, W - 190, qy, 190, 30);
    place(r.queueLabel, 0, qy + 6, W - 202, 18);
    // The step is the button's 30 and a gap of 8; the folder rows further up use 40.
    qy -= 38;
  }
  if (_app) _app->backup().refreshBackupQueueSettings();
}
