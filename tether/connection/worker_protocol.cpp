/*
 * Escapes text for the worker protocol, cuts the worker's output into lines and shortens its
 * progress texts for the operator. The two escape functions are inverses only because their
 * replacements run in opposite order.
 */
#include "tether/connection/worker_protocol.h"

#include <string_view>

#include "base/qt/qt_text.h"
#include "base/text.h"

QString orvanta_proto_escape(const QString& text) {
  QString s = text;
  // Were "%" replaced last, "a|b" would first become "a%7Cb" and then "a%257Cb".
  s.replace(QStringLiteral("%"), QStringLiteral("%25"));
  s.replace(QStringLiteral("|"), QStringLiteral("%7C"));
  s.replace(QStringLiteral("\n"), QStringLiteral("%0A"));
  s.replace(QStringLiteral("\r"), QStringLiteral("%0D"));
  return s;
}

QString orvanta_proto_unescape(const QString& text) {
  QString s = text;
  s.replace(QStringLiteral("%7C"), QStringLiteral("|"), Qt::CaseInsensitive);
  s.replace(QStringLiteral("%0A"), QStringLiteral("\n"), Qt::CaseInsensitive);
  s.replace(QStringLiteral("%0D"), QStringLiteral("\r"), Qt::CaseInsensitive);
  // A literal "%7C" travels as "%257C"; undoing "%25" earlier would leave "%7C" for the "|" step
  // to change.
  s.replace(QStringLiteral("%25"), QStringLiteral("%"));
  return s;
}

void OrvantaWorkerLineCutter::consume(const QByteArray& bytes, const std::function<void(const QString&)>& line) {
  _stdoutBytes.append(bytes);
  for (;;) {
    qsizetype nl = _stdoutBytes.indexOf('\n');
    if (nl < 0) break;
    QByteArray raw = _stdoutBytes.left(nl);
    // Removed before the handler runs, so a clear() from inside it leaves an empty buffer and the
    // loop ends.
    _stdoutBytes.remove(0, nl + 1);
    QString text = orvanta_is_valid_utf8(std::string_view(raw.constData(), static_cast<size_t>(raw.size())))
                       ? QString::fromUtf8(raw)
                       : QString::fromLatin1(raw);
    text = NSTrim(text);
    if (!text.isEmpty()) line(text);
  }
  // Only the unfinished tail is measured. After a drop, the rest of that long line arrives as a
  // line of its own.
  if (_stdoutBytes.size() > kMaxPending) _stdoutBytes.clear();
}

QString orvanta_friendly_status_for_worker(const QString& text) {
  const QString l = text.toLower();
  static const std::pair<const char*, const char*> kPhrases[] = {
      {"loading canon sdk", "Loading SDK…"},
      {"waiting for camera usb", "Finding camera…"},
      {"connecting to camera", "Connecting…"},
      {"opening camera session", "Camera found…"},
      {"setting save destination", "Setting up camera…"},
      {"checking camera memory card", "Checking card…"},
  };
  // The first match in table order wins; phrases must be lower case, as the text is.
  for (const auto& [phrase, friendly] : kPhrases)
    if (l.contains(QLatin1String(phrase))) return QString::fromUtf8(friendly);
  if (l.contains(QLatin1String("connected")) && !l.contains(QLatin1String("disconnected")))
    return QStringLiteral("Camera connected");
  return text;
}
