#pragma once
// The application's own pop-up menu: a borderless floating panel in the
// look's colours with headers, separators, check marks and destructive items.
// It takes no focus and shows without activating, so the key window stays
// key; a press elsewhere closes it (and still acts), Escape closes it and is
// swallowed, every other key reaches the key window. One menu at a time.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class QWidget;
class OrvantaButton;

struct OrvantaThemedMenuEntry {
  enum class Kind { Item, Separator, Header };
  Kind kind = Kind::Item;
  QString title;
  QString icon;            // headers: a symbol before the caption
  bool menuTitle = false;  // headers: the menu's own title, larger
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  bool destructive = false;
  std::function<void()> action;

  static OrvantaThemedMenuEntry item(QString title, std::function<void()> action = {});
  static OrvantaThemedMenuEntry separator();
  static OrvantaThemedMenuEntry header(QString title, QString icon = {}, bool menuTitle = false);
};

// An entry as other controllers send it in a notification: a map with the
// keys "separator", "header", "title", "icon", "menuTitle", "enabled",
// "checkable", "checked", "destructive" and "action" (an
// OrvantaThemedMenuAction). Elements that are not maps are passed over.
using OrvantaThemedMenuAction = std::function<void()>;
std::vector<OrvantaThemedMenuEntry> orvantaThemedMenuEntriesFromMaps(const QVariantList& list);

// The panel's size: 12 plus 9 per separator, 20 per header, 26 per item; the
// widest title plus 60 or the anchor's width, between 200 and 440.
QSizeF orvantaThemedMenuSize(const std::vector<OrvantaThemedMenuEntry>& entries, double anchorWidth,
                             const std::function<double(const QString&)>& titleWidth);
// The panel's top-left corner (top-left screen coordinates) for a point: kept
// inside the visible frame horizontally; opened upward when hanging down would
// pass the frame's bottom (clearing the anchor by 32 more when there is one).
QPointF orvantaThemedMenuOrigin(QPointF point, QSizeF size, double anchorWidth, const QRectF& visibleFrame);
// The item title as drawn: check prefix, then the title.
QString orvantaThemedMenuItemText(const OrvantaThemedMenuEntry& entry);

class OrvantaThemedMenu {
 public:
  // `closed` runs when the menu closes by a press outside it, by Escape or
  // after a chosen item's action ran; not when it is dismissed or replaced.
  static void showAtScreenPoint(std::vector<OrvantaThemedMenuEntry> entries, QPointF screenPoint,
                                double anchorWidth = 0, std::function<void()> closed = {});
  // Below a view: its lower-left corner, 4 points down; its width as anchor.
  static void showBelowView(std::vector<OrvantaThemedMenuEntry> entries, QWidget* view,
                            std::function<void()> closed = {});
  static void dismiss();

  // The open panel, or null; its item buttons in item order.
  static QWidget* panel();
  static std::vector<OrvantaButton*> itemButtons();
  // Runs the item at an index as its click would.
  static void clickItem(int index);
};

Q_DECLARE_METATYPE(OrvantaThemedMenuAction)
