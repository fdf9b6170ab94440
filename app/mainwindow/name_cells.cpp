/*
 * Builds the styled text of each names table cell from what the main window says about the display
 * row, and paints it. paint() picks a branch by heading row or column identifier, makes a key of
 * what the cell shows, and passes both the key and a closure to drawn(), which runs the closure
 * only for a key it does not hold. All columns share that one cache, so each branch starts its key
 * with its own letter, and a key must cover every row-dependent input its closure reads. What all
 * cells have in common, the dark setting, the scale and the font, goes into the look string
 * instead.
 */
#include "app/mainwindow/name_cells.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "base/qt/qt_text.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"

OrvantaColor orvantaCellColor(OrvantaCellColor c) {
  switch (c) {
    case OrvantaCellColor::Ink: return orvanta_theme_ink();
    case OrvantaCellColor::Help: return orvanta_theme_help();
    case OrvantaCellColor::BrandText: return OrvantaTheme::brandTextColor();
    case OrvantaCellColor::Good: return OrvantaTheme::greenColor();
    case OrvantaCellColor::Problem: return OrvantaTheme::redColor();
    case OrvantaCellColor::Warning: return OrvantaTheme::orangeColor();
  }
  // Reached only with a value outside the enumerators. The switch has no default, so a compiler
  // can still warn when a new enumerator is not handled.
  return orvanta_theme_ink();
}

void appendStageMark(const QString& text, const OrvantaColor& color, OrvantaStyledText& to) {
  to.append(QStringLiteral("  "));
  if (auto img = symbolImage(QStringLiteral("megaphone.fill"), 11, color)) {
    OrvantaStyledRun icon;
    icon.image = img->pixmap();
    icon.imageOffset = QPointF(0, -2);
    to.append(icon);
    to.append(QStringLiteral(" "));
  }
  // The spaces around the text belong to the run with the background, so the colour reaches a
  // little past the letters. The megaphone stays outside it, on the cell's own background.
  to.append(QStringLiteral(" %1 ").arg(text), orvanta_bold_system_font(9.5), OrvantaColor::fixed(Qt::white), color);
}

// Only the weight counts here; striking through is set on the run. The pencil's place is measured
// with this font too, so a change here moves the drawn name and the tooltip area together.
QFont orvantaNameCellFont(const OrvantaNameCell& cell) {
  switch (cell.weight) {
    case OrvantaCellWeight::Medium: return orvanta_system_font(13, QFont::Medium);
    case OrvantaCellWeight::Bold: return orvanta_bold_system_font(13);
    case OrvantaCellWeight::Regular: break;
  }
  return orvanta_system_font(13);
}

// Runs are appended in the order the cell lists them, which is their order on screen. Only the
// Name run takes the cell's weight, colour and strike; the chips keep their bold 9.5 whatever the
// name looks like. The scale matters for the pencil alone, so a caller that leaves the pencil out
// may pass 1.
OrvantaStyledText orvantaNameCellText(const OrvantaNameCell& cell, double dpr) {
  OrvantaStyledText t;
  const QFont base = orvantaNameCellFont(cell);
  const OrvantaColor baseColor = orvantaCellColor(cell.color);
  const QFont chip = orvanta_bold_system_font(9.5);
  const bool dark = OrvantaTheme::isDarkMode();
  // White at 10% on dark, black at 7% on light. It is fixed when the text is built, so a switch of
  // look needs the text built anew.
  const OrvantaColor soft =
      OrvantaColor::fixed(dark ? QColor::fromRgbF(1, 1, 1, 0.1f) : QColor::fromRgbF(0, 0, 0, 0.07f));
  for (const OrvantaCellRun& r : cell.runs) {
    const QString text = std_to_ns(r.text);
    switch (r.piece) {
      case OrvantaCellPiece::Name: {
        OrvantaStyledRun run;
        run.text = text;
        run.font = base;
        run.color = baseColor;
        run.strikeOut = cell.struck;
        t.append(run);
        break;
      }
      case OrvantaCellPiece::Spaces: t.append(text, base); break;
      case OrvantaCellPiece::TagChip:
        t.append(text, chip, OrvantaTheme::brandTextColor(), OrvantaTheme::brandColor().withAlpha(0.12));
        break;
      case OrvantaCellPiece::StageMark: appendStageMark(text, orvantaCellColor(r.color), t); break;
      case OrvantaCellPiece::Cue:
        t.append(text, chip, OrvantaTheme::greenColor(), OrvantaTheme::greenColor().withAlpha(0.14));
        break;
      case OrvantaCellPiece::Exclusion:
      case OrvantaCellPiece::Duplicate: t.append(text, chip, orvanta_theme_help(), soft); break;
      // The run's own text is not used. Without a pencil image nothing is appended, and the cell
      // ends up with no icon.
      case OrvantaCellPiece::NoteIcon:
        if (auto pencil = notePencilImageTinted(baseColor)) {
          OrvantaStyledRun icon;
          icon.image = pencil->render(dark, dpr);
          icon.imageOffset = QPointF(0, -2);
          t.append(icon);
        }
        break;
    }
  }
  return t;
}

OrvantaNamesCellDelegate::OrvantaNamesCellDelegate(OrvantaMainWindow& window, QObject* parent)
    : OrvantaTableCellDelegate(parent), _window(window) {}

// The same sum Qt's own item drawing uses for its text margin. The tooltip area of the pencil is
// offset by it too, so both must keep using this function. Without a widget the application's
// style answers.
double OrvantaNamesCellDelegate::textMargin(const QWidget* widget) {
  QStyle* style = widget ? widget->style() : QApplication::style();
  return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

const OrvantaNamesCellDelegate::Drawn& OrvantaNamesCellDelegate::drawn(
    const QString& key, const QString& look, const QFont& fallback,
    const std::function<OrvantaStyledText()>& make) const {
  // A new look (dark or light, the screen's scale, the table's font) draws
  // everything anew; a list's worth of cells is kept, then it starts over.
  constexpr qsizetype kKept = 20000;
  // The size is tested before the lookup, so with 20000 entries held the next call empties the map
  // even if its key is among them, and one entry is left afterwards. Clearing on a new look is
  // what lets the keys leave out theme, scale and font.
  if (look != _drawnLook || _drawn.size() >= kKept) {
    _drawn.clear();
    _drawnLook = look;
  }
  if (auto it = _drawn.constFind(key); it != _drawn.constEnd()) return *it;
  Drawn d;
  d.text = make();
  d.measures = d.text.measure(fallback);
  // The reference points into the hash and holds only until the next insert or clear, so a caller
  // has to use it before asking for another cell.
  return *_drawn.insert(key, std::move(d));
}

namespace {

// What a name cell shows, as a key of its drawn form.
QString nameCellKey(const OrvantaNameCell& cell, const QString& text) {
  // Weight 0, colour 1, not struck and not attributed with the text "Ann" gives n0100, the
  // separator, then Ann. The text is joined with + and not with arg(), so a name containing %1
  // stays as it is.
  QString k = QStringLiteral("n%1%2%3%4\x1f")
                  .arg(int(cell.weight))
                  .arg(int(cell.color))
                  .arg(int(cell.struck))
                  .arg(int(cell.attributed));
  if (!cell.attributed) return k + text;
  // An attributed cell is drawn from its runs, so they make up the key and the plain text is left
  // out. The separator after each run keeps "ab", "c" apart from "a", "bc".
  for (const OrvantaCellRun& r : cell.runs)
    k += QStringLiteral("%1.%2:").arg(int(r.piece)).arg(int(r.color)) + std_to_ns(r.text) + QChar(0x1f);
  return k;
}

}  // namespace

void OrvantaNamesCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  // Fails for any other model, a proxy around this one included; such cells are painted by the
  // base class.
  const auto* model = qobject_cast<const OrvantaNamesTableModel*>(index.model());
  if (!model) return OrvantaTableCellDelegate::paint(painter, option, index);
  const long row = index.row();
  const QStringList& ids = model->columnIdentifiers();
  // A column past the identifiers gets an empty one, matches no branch below and ends with the
  // base class.
  const QString id = index.column() < ids.size() ? ids[index.column()] : QString();
  const double margin = textMargin(option.widget);
  const QRectF rect = QRectF(option.rect).adjusted(margin, 0, -margin, 0);
  const QString text = index.data(Qt::DisplayRole).toString();
  const double dpr = option.widget ? option.widget->devicePixelRatioF() : 1;
  const bool dark = OrvantaTheme::isDarkMode();
  // Dark at scale 2 starts with "1|2|", followed by the font's key. Moving to a screen with
  // another scale therefore redraws the images at the new resolution.
  const QString look = QStringLiteral("%1|%2|").arg(int(dark)).arg(dpr) + option.font.key();
  painter->save();
  auto draw = [&](const QString& key, const std::function<OrvantaStyledText()>& make, Qt::Alignment align) {
    const Drawn& d = drawn(key, look, option.font, make);
    d.text.draw(*painter, rect, align, option.font, orvanta_theme_ink().color(), d.measures);
  };
  // Tested before the columns, so a heading row never gets a marker, count or sync cell.
  if (_window.display().isHeadingDisplayRow(row)) {
    draw(QStringLiteral("h\x1f") + text,
         [&] { return OrvantaStyledText().append(text, orvanta_bold_system_font(12), orvanta_theme_help()); },
         Qt::AlignLeft);
  } else if (id == QLatin1String("marker")) {
    // The key has no text or row in it, since a marker looks the same in every row. A row without
    // one draws nothing.
    if (_window.markerForDisplayRow(row)) {
      draw(QStringLiteral("m"),
           [&] {
             if (auto img = symbolImage(QStringLiteral("bookmark.fill"), 12, OrvantaTheme::orangeColor())) {
               OrvantaStyledRun mark;
               mark.image = img->render(dark, dpr);
               return OrvantaStyledText().append(mark);
             }
             return OrvantaStyledText(QString::fromUtf8("▸"));
           },
           Qt::AlignHCenter);
    }
  } else if (id == QLatin1String("count")) {
    // Selection wins over the count: a selected cell is medium in the brand colour even at zero.
    // Otherwise zero is regular ink, key c01, and one or more is bold green, key c00.
    const bool selected = _window.isDisplayRowSelected(row);
    const long count = _window.photoCountForDisplayRow(row);
    draw(QStringLiteral("c%1%2\x1f").arg(int(selected)).arg(int(count < 1)) + text,
         [&] {
           const QFont font = selected ? orvanta_system_font(13, QFont::Medium)
                              : count < 1 ? orvanta_system_font(13)
                                          : orvanta_bold_system_font(13);
           const OrvantaColor color = selected ? OrvantaTheme::brandTextColor()
                                      : count < 1 ? orvanta_theme_ink()
                                                  : OrvantaTheme::greenColor();
           return OrvantaStyledText().append(text, font, color);
         },
         Qt::AlignHCenter);
  } else if (id == QLatin1String("backup") || id == QLatin1String("online")) {
    // Asked for outside the closure because the key needs it: the same text in another colour must
    // be an entry of its own.
    const OrvantaCellColor color = _window.syncCellColor(row, id);
    draw(QStringLiteral("s%1\x1f").arg(int(color)) + text,
         [&] {
           return OrvantaStyledText().append(text, orvanta_system_font(12, QFont::Medium), orvantaCellColor(color));
         },
         Qt::AlignHCenter);
  } else if (id == QLatin1String("col0")) {
    const OrvantaNameCell cell = _window.nameCellForDisplayRow(row);
    draw(nameCellKey(cell, text),
         [&] {
           // The runs carry the chips and marks. A plain cell instead shows the model's text as a
           // single run, styled just as a Name run would be.
           if (cell.attributed) return orvantaNameCellText(cell, dpr);
           OrvantaStyledRun name;
           name.text = text;
           name.font = orvantaNameCellFont(cell);
           name.color = orvantaCellColor(cell.color);
           name.strikeOut = cell.struck;
           return OrvantaStyledText().append(name);
         },
         Qt::AlignLeft);
  } else {
    // Restored first, so the base class gets the painter as it came in.
    painter->restore();
    return OrvantaTableCellDelegate::paint(painter, option, index);
  }
  painter->restore();
}
