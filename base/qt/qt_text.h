#pragma once
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "base/field_log.h"

// The controller's cores keep text as UTF-8 byte strings; the interface uses
// QString.

// The text in Linux words (base/linux_words.h): apply to a template before
// names are filled in.
QString orvantaLinuxWords(const QString& text);

// Bytes up to the first zero byte as UTF-8; invalid UTF-8 gives "" (never null).
QString std_to_ns(const std::string& bytes);
// UTF-8 of the text; null text gives "".
std::string ns_to_std(const QString& text);
// Without Unicode white space and line breaks at both ends; null stays null.
QString NSTrim(const QString& text);

void orvanta_field_log(const QString& message);
// Keeps literals unambiguous between the QString and byte-string forms.
inline void orvanta_field_log(const char* message) { orvanta_field_log(std::string_view(message)); }

// Once on the main thread after the delay; also fires during menus and sheets.
// Not cancellable: callers that may be overtaken check a generation counter.
void orvanta_main_after(double seconds, std::function<void()> fn);
