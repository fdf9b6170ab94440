/*
 * Turns a favourite key between its stored text, its modifier code and its display name.
 * modifierName is the table that decides which codes count: orvanta_favorite_modifier_code accepts
 * a stored code only if it has a name there, and the display function relies on that. Code 0
 * stands for "no modifier" throughout.
 */
#include "base/qt/favorite_key.h"

#include "base/qt/qt_text.h"

namespace {

const char* modifierName(int code) {
  switch (code) {
    case 54: return "Right Command";
    case 55: return "Left Command";
    case 56: return "Left Shift";
    case 58: return "Left Option";
    case 59: return "Left Control";
    case 60: return "Right Shift";
    case 61: return "Right Option";
    case 62: return "Right Control";
    case 63: return "Fn";
    default: return nullptr;
  }
}

}  // namespace

QString orvanta_normalized_favorite_key(const QString& text) {
  const QString t = NSTrim(text).toLower();
  // Size counts UTF-16 units, so a character that needs a surrogate pair gives null, like an empty
  // text.
  if (t.size() != 1 || t[0].unicode() <= 32) return {};
  return t;
}

int orvanta_favorite_modifier_code(const QString& key) {
  if (!key.startsWith(QLatin1String("mod:"))) return 0;
  bool ok = false;
  const int code = key.mid(4).toInt(&ok);
  return ok && modifierName(code) ? code : 0;
}

QString orvanta_favorite_key_display(const QString& key) {
  if (key.startsWith(QLatin1String("mod:"))) {
    const int code = orvanta_favorite_modifier_code(key);
    // A nonzero code has a name in the table, so no null pointer reaches fromLatin1. "mod:56"
    // gives "Left Shift", "mod:99" null.
    return code ? QString::fromLatin1(modifierName(code)) : QString();
  }
  const QString n = orvanta_normalized_favorite_key(key);
  return n.isNull() ? QString() : n.toUpper();
}

int orvanta_modifier_code_for_keysym(quint32 keysym) {
  switch (keysym) {
    case 0xffe4: return 54;  // Control_R: Right Command
    case 0xffe3: return 55;  // Control_L: Left Command
    case 0xffe1: return 56;  // Shift_L
    case 0xffe2: return 60;  // Shift_R
    case 0xffe9: return 58;  // Alt_L: Left Option
    case 0xffea:             // Alt_R
    case 0xfe03: return 61;  // ISO_Level3_Shift (AltGr): Right Option
    case 0xffeb: return 59;  // Super_L: Left Control
    case 0xffec: return 62;  // Super_R: Right Control
    // modifierName has no entry for 57, so a stored "mod:57" yields code 0 and no display name.
    case 0xffe5: return 57;  // Caps_Lock
    default: return 0;
  }
}
