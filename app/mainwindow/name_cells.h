#pragma once
// Drawing the names table's cells: the heading rows, the marker, count and
// sync cells, and the name cells with their chips, marks and note pencil.

#include <QHash>
#include <functional>

#include "kit/styled_text.h"
#include "kit/table_view.h"
#include "list/display/name_cell.h"

class OrvantaMainWindow;

// The colour of a cell rule, as drawn in the current look.
OrvantaColor orvantaCellColor(OrvantaCellColor c);

// Appends a Veriz Arad stage mark: two spaces, the megaphone at 11 pt in the
// colour (and a space) when it is available, then " %@ " bold 9.5 in white
// on the colour, never struck through.
void appendStageMark(const QString& text, const OrvantaColor& color, OrvantaStyledText& to);

// The drawn form of a name cell's runs, in the cell's font and colour.
OrvantaStyledText orvantaNameCellText(const OrvantaNameCell& cell, double devicePixelRatio);
QFont orvantaNameCellFont(const OrvantaNameCell& cell);

class OrvantaNamesCellDelegate : public OrvantaTableCellDelegate {
  Q_OBJECT
 public:
  OrvantaNamesCellDelegate(OrvantaMainWindow& window, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The horizontal margin text keeps inside a cell.
  static double textMargin(const QWidget* widget);

 private:
  // A cell's drawn text and its measures, kept by what the cell shows, in
  // the look they were made in: a repaint looks up no symbol and measures no
  // text it drew before.
  struct Drawn {
    OrvantaStyledText text;
    OrvantaStyledText::Measures measures;
  };
  const Drawn& drawn(const QString& key, const QString& look, const QFont& fallback,
                     const std::function<OrvantaStyledText()>& make) const;
  OrvantaMainWindow& _window;
  mutable QHash<QString, Drawn> _drawn;
  mutable QString _drawnLook;
};
