#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

// The application's side of the worker line protocol: path-field escaping and
// cutting the worker's output into lines.

// "%" -> "%25" first, then "|" -> "%7C", LF -> "%0A", CR -> "%0D".
QString orvanta_proto_escape(const QString& text);
// "%7C", "%0A", "%0D" in any case, then "%25" exactly; so "%257C" gives "%7C".
QString orvanta_proto_unescape(const QString& text);

// Cuts a byte stream into trimmed, non-empty lines. A line that is not valid
// UTF-8 is read as ISO Latin 1; more than 1 MiB without a line feed is dropped.
class OrvantaWorkerLineCutter {
 public:
  static constexpr qsizetype kMaxPending = 1'048'576;

  // Appends the bytes and hands every complete line to `line`, in order. The
  // handler may call clear(); the lines still buffered are then dropped.
  void consume(const QByteArray& bytes, const std::function<void(const QString&)>& line);
  void clear() { _stdoutBytes.clear(); }
  qsizetype pending() const { return _stdoutBytes.size(); }

 private:
  QByteArray _stdoutBytes;
};

// The operator's short form of a worker progress text.
QString orvanta_friendly_status_for_worker(const QString& text);
