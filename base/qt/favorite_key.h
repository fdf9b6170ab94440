#pragma once
#include <QString>

// The favourite key's stored form and its name for people.

// The text trimmed of white space and line ends and lower-cased, when exactly
// one UTF-16 unit above the space character is left; null otherwise.
QString orvanta_normalized_favorite_key(const QString& text);

// "mod:NN" with a modifier key code 54 to 63 other than 57 gives the key's
// name ("Right Shift"); any other text its normalised character in upper
// case; null when neither applies.
QString orvanta_favorite_key_display(const QString& key);

// The modifier key code of "mod:NN" (54 to 63, never 57); 0 for any other text.
int orvanta_favorite_modifier_code(const QString& key);

// The key code a Linux desktop's native key symbol stands for (Control_R is
// 54 "Right Command", Super_L 59 "Left Control", …); 0 for other keys.
int orvanta_modifier_code_for_keysym(quint32 keysym);
