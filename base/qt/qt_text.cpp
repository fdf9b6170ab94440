/*
 * Carries text between QString and UTF-8 byte strings, and passes log messages and delayed calls
 * from the Qt side on to the byte-string and main-queue functions.
 */
#include "base/qt/qt_text.h"

#include "base/field_log.h"
#include "base/linux_words.h"
#include "base/text.h"
#include "platform/mainloop/main_queue.h"

QString orvantaLinuxWords(const QString& text) {
  const QByteArray u = text.toUtf8();
  const std::string out = orvanta_linux_words(std::string_view(u.constData(), static_cast<size_t>(u.size())));
  // Unchanged text returns the caller's own QString, which spares a conversion and keeps a null
  // text null.
  if (out.size() == static_cast<size_t>(u.size()) && out == std::string_view(u.constData(), out.size())) return text;
  return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

QString std_to_ns(const std::string& bytes) {
  std::string_view v(bytes.c_str());  // up to the first zero byte
  if (!orvanta_is_valid_utf8(v)) return QStringLiteral("");
  return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// Zero characters inside the text are kept here, while std_to_ns stops at the first one, so such a
// text does not survive the round trip.
std::string ns_to_std(const QString& text) {
  if (text.isNull()) return std::string();
  QByteArray u = text.toUtf8();
  return std::string(u.constData(), static_cast<size_t>(u.size()));
}

QString NSTrim(const QString& text) {
  if (text.isNull()) return QString();
  qsizetype b = 0, e = text.size();
  auto blank = [](QChar c) {
    return c.isSpace() || c == QChar(0x0085) || c == QChar(0x2028) || c == QChar(0x2029);
  };
  while (b < e && blank(text.at(b))) ++b;
  while (e > b && blank(text.at(e - 1))) --e;
  return text.mid(b, e - b);
}

// The temporary string lives until the call ends, so the view stays valid during it but not
// afterwards.
void orvanta_field_log(const QString& message) { orvanta_field_log(std::string_view(ns_to_std(message))); }

void orvanta_main_after(double seconds, std::function<void()> fn) { orvanta::mainAfter(seconds, std::move(fn)); }
