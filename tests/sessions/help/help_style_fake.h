#pragma once
// A theme for the help documents whose look the test switches.
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <memory>
#include <vector>

#include "sessions/help/help_text.h"

struct FakeHelpTheme {
  bool dark = false;
  static QColor value(const QString& name, bool dark) {
    if (name == QLatin1String(kOrvantaHelpInk)) return dark ? QColor(0xE6EAEF) : QColor(0x1C2733);
    if (name == QLatin1String(kOrvantaHelpBrandText)) return dark ? QColor(0x9CC0E6) : QColor(0x336699);
    return {};
  }
  OrvantaHelpStyle style() {
    OrvantaHelpStyle s;
    s.font = [](double points, QFont::Weight w) {
      QFont f = QApplication::font();
      f.setPixelSize(int(points));
      f.setWeight(w);
      return f;
    };
    s.color = [this](const QString& name) { return value(name, dark); };
    return s;
  }
};

// The texts of the blocks of one kind, in document order.
inline std::vector<QString> blocksOfKind(const QTextDocument& doc, OrvantaHelpParagraph kind) {
  std::vector<QString> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    if (OrvantaHelpText::paragraphKind(b) == kind) out.push_back(b.text());
  return out;
}
