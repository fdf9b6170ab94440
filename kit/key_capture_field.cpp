/*
 * Captures one key as a setting: a character, or "mod:" and a code for a modifier pressed by
 * itself. keyPressEvent sorts each press to modifierKey or otherKey, which store the key and set a
 * hint saying what happened. A refused key changes only the hint, so the earlier capture stays.
 * Painting shows the captured key, or a prompt when there is none, with the hint beneath.
 */
#include "kit/key_capture_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "kit/theme.h"
#include "base/qt/favorite_key.h"

namespace {
bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
         key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}
}  // namespace

OrvantaKeyCaptureField::OrvantaKeyCaptureField(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Compressed key events can carry several characters at once, while keyPressEvent accepts a text
  // of exactly one.
  setAttribute(Qt::WA_KeyCompression, false);
}

void OrvantaKeyCaptureField::setCapturedKey(const QString& key) {
  _capturedKey = key;
  update();
}

void OrvantaKeyCaptureField::setHint(const QString& hint) {
  _hint = hint;
  update();
}

void OrvantaKeyCaptureField::modifierKey(quint32 nativeKeysym, bool down) {
  const int code = orvanta_modifier_code_for_keysym(nativeKeysym);
  if (code == 57) {
    QApplication::beep();
    setHint(QStringLiteral("Caps Lock is a toggle — choose another key"));
    return;
  }
  if (!code || !down) return;  // a key coming up changes nothing
  // Stored before setHint, whose update() repaints key and hint together. Code 56, for example, is
  // stored as "mod:56".
  _capturedKey = QStringLiteral("mod:%1").arg(code);
  setHint(QStringLiteral("A modifier works as a quick tap on its own — combos still do what they always did"));
}

void OrvantaKeyCaptureField::otherKey(int qtKey, const QString& characters) {
  // Delete (Backspace on these keyboards) and forward delete clear the key.
  if (qtKey == Qt::Key_Backspace || qtKey == Qt::Key_Delete) {
    _capturedKey.clear();
    setHint(QStringLiteral("Cleared — Save turns the key off"));
    return;
  }
  const QString key = orvanta_normalized_favorite_key(characters);
  // Null, not empty, is the sign of a refused key. An accepted one also clears the hint left by an
  // earlier refusal.
  if (!key.isNull()) {
    _capturedKey = key;
    setHint(QString());
    return;
  }
  QApplication::beep();
  setHint(qtKey == Qt::Key_Space ? QStringLiteral("Space already means “next name” — choose another key")
                                 : QStringLiteral("Use a letter, digit or punctuation key"));
}

void OrvantaKeyCaptureField::keyPressEvent(QKeyEvent* e) {
  if (isModifierKey(e->key())) {
    modifierKey(e->nativeVirtualKey(), true);
    return;
  }
  // The characters without Command or Control; Shift still applies.
  QString chars = e->text();
  // With Control held, A arrives as the character 1, so the letter is rebuilt from the key code:
  // 0x41 gives "A", and "a" without Shift. Codes outside printable ASCII, such as function keys,
  // leave chars empty, and otherKey decides what to do.
  if (chars.size() != 1 || chars[0].unicode() < 32) {
    const int k = e->key();
    chars = k > 32 && k < 0x7f ? QString(QChar(k)) : QString();
    if (!(e->modifiers() & Qt::ShiftModifier)) chars = chars.toLower();
  }
  otherKey(e->key(), chars);
}

void OrvantaKeyCaptureField::keyReleaseEvent(QKeyEvent* e) {
  if (isModifierKey(e->key())) modifierKey(e->nativeVirtualKey(), false);
}

bool OrvantaKeyCaptureField::event(QEvent* e) {
  // Tab and Backtab are keys to capture here, not focus moves.
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      // Called directly because QWidget::event would move the focus before keyPressEvent was
      // reached.
      keyPressEvent(k);
      return true;
    }
  }
  return QWidget::event(e);
}

void OrvantaKeyCaptureField::mousePressEvent(QMouseEvent*) { setFocus(Qt::MouseFocusReason); }
// Takes the focus as soon as it appears, so the first press is captured without a click.
void OrvantaKeyCaptureField::showEvent(QShowEvent*) { setFocus(Qt::OtherFocusReason); }
// The border's colour and thickness depend on the focus, so both changes need a repaint.
void OrvantaKeyCaptureField::focusInEvent(QFocusEvent*) { update(); }
void OrvantaKeyCaptureField::focusOutEvent(QFocusEvent*) { update(); }

void OrvantaKeyCaptureField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the one-pixel border on whole pixels inside the widget instead of
  // half outside it.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 8, 8);
  p.fillPath(path, palette().color(QPalette::Base));
  const bool focused = hasFocus();
  p.setPen(QPen(focused ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid), focused ? 2 : 1));
  p.drawPath(path);

  const QString name = _capturedKey.isEmpty() ? QString() : orvanta_favorite_key_display(_capturedKey);
  QFont font = this->font();
  QString text;
  if (!name.isEmpty()) {
    font.setBold(true);
    // One or two characters are drawn large; longer names get 18 so they take less width.
    font.setPixelSize(name.size() <= 2 ? 28 : 18);
    text = name;
    p.setPen(orvanta_theme_ink().color());
  } else {
    font.setPixelSize(14);
    text = QStringLiteral("Press a key…");
    p.setPen(orvanta_theme_help().color());
  }
  p.setFont(font);
  QRectF main = rect();
  // Moves the key up to make room for the hint, whose line ends 6 above the bottom: at height 80
  // and a line of 14 it runs from 60 to 74.
  if (!_hint.isEmpty()) main.translate(0, -7);
  p.drawText(main, Qt::AlignCenter, text);
  if (!_hint.isEmpty()) {
    QFont small = this->font();
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(orvanta_theme_help().color());
    const QFontMetricsF fm(small);
    p.drawText(QRectF(0, height() - 6 - fm.height(), width(), fm.height()), Qt::AlignHCenter | Qt::AlignBottom, _hint);
  }
}
