/*
 * Small inline helpers that create, place and show the main window's widgets in one uniform way.
 * The makers give each new widget to the parent passed in, which then owns and deletes it, so
 * callers keep plain pointers. The setters accept null, so layout code can run before every widget
 * has been built.
 */
#pragma once
// The small makers and setters the window's files share: a frame set from
// the layout's rectangles, labels, cards, fitted values, plain buttons.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <vector>

#include "app/mainwindow/main_window_host.h"
#include "app/mainwindow/main_window_layout.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/theme.h"

namespace orvanta::window_widgets {

inline void place(QWidget* w, const OrvantaRect& r) {
  if (w) orvanta_set_frame(w, QRectF(r.x, r.y, r.w, r.h));
}

inline void setShown(QWidget* w, bool shown) {
  if (w) w->setVisible(shown);
}

inline QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

inline OrvantaLabel* label(const QString& text, QWidget* parent, const QFont& font, const OrvantaColor& color,
                           Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  OrvantaLabel* l = makeLabel(text, parent);
  l->setFont(font);
  // An unset colour leaves the label with the colour makeLabel gave it.
  if (color) l->setTextColor(color);
  l->setAlignment(align);
  return l;
}

inline QWidget* card(QWidget* parent) {
  auto* c = new QWidget(parent);
  OrvantaTheme::styleCardView(c, OrvantaTheme::cardBackgroundColor());
  return c;
}

// A card's value: shrinks its text to fit, then truncates the tail.
inline OrvantaFitCell* fitValue(const QString& text, QWidget* parent, const QFont& font, const OrvantaColor& color,
                                Qt::Alignment align) {
  auto* v = new OrvantaFitCell(parent);
  v->setFont(font);
  v->setText(text);
  if (color) v->setTextColor(color);
  v->setAlignment(align);
  return v;
}

// Draws nothing of its own, so it can lie over a card as its click area. It also refuses keyboard
// focus, so a click doesn't take it from another widget.
inline QPushButton* plainButton(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFlat(true);
  b->setText(QString());
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
  return b;
}

// A pixmap is drawn centred at its own size, so the caller has to scale it first.
inline QLabel* imageView(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setScaledContents(false);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

inline QLabel* bareText(const QString& text, QWidget* parent, const QFont& font) {
  auto* l = new OrvantaLabel(text, parent);
  l->setFont(font);
  l->setAlignment(Qt::AlignCenter);
  // Keeps the text from being selected with the mouse or keyboard.
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

// A reference, not a copy: changes made through it reach the host's own rows.
inline std::vector<OrvantaDisplayRow>& rowsOf(OrvantaMainWindowHost& h) { return h.rows(); }

}  // namespace orvanta::window_widgets
