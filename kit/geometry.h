#pragma once
// Geometry given in points from the parent's bottom-left corner, and fonts
// sized so text keeps its proportion to that geometry.

#include <QFont>
#include <QRectF>

class QWidget;

// Places the child by its bottom-left frame (y up) and keeps it there when the
// parent is resized.
void orvanta_set_frame(QWidget* child, const QRectF& bottomLeftFrame);
// The frame last given to orvanta_set_frame, or the widget's geometry read
// back in bottom-left coordinates.
QRectF orvanta_frame(const QWidget* child);
// y in top-left coordinates for a frame given bottom-left.
inline double orvanta_flip_y(double parentHeight, double y, double h) { return parentHeight - y - h; }

// The system font at a size in points (drawn as pixels).
QFont orvanta_system_font(double points, QFont::Weight weight = QFont::Normal);
QFont orvanta_bold_system_font(double points);
QFont orvanta_semibold_system_font(double points);
