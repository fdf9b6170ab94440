/*
 * GoogleTest finds PrintTo through the argument's type, so these overloads stand in the global
 * namespace beside Qt's classes. Whole-number rectangles are printed through the QRectF overload.
 */
#pragma once
// Lets GoogleTest print Qt values in failure messages.
#include <QColor>
#include <QRect>
#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name(QColor::HexArgb).toStdString(); }
inline void PrintTo(const QRectF& r, std::ostream* os) {
  *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
}
inline void PrintTo(const QRect& r, std::ostream* os) { PrintTo(QRectF(r), os); }
