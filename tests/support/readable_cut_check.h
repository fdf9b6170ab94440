#pragma once
// What a cut shows of a text may only leave words out: every word shown is a
// word of the text (a path may lose folders from its middle), and the text's
// end is there (the name or the folder); so is its first word where there is
// room for both.
#include <gtest/gtest.h>

#include <QSet>
#include <QString>
#include <QStringList>

namespace orvanta::test {

inline void expectReadableCut(const QString& text, const QString& shown, const std::string& where,
                              bool roomForTheFirst = true) {
  SCOPED_TRACE(where + ": \"" + shown.toStdString() + "\" of \"" + text.toStdString() + "\"");
  const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
  const QSet<QString> known(words.begin(), words.end());
  const QStringList parts = shown.split(u' ', Qt::SkipEmptyParts);
  ASSERT_FALSE(parts.isEmpty());
  for (const QString& p : parts) {
    if (p == u"…" || known.contains(p)) continue;
    // A path with folders left out: its start and its end are the path's
    // (which may run on over a space).
    const qsizetype gap = p.indexOf(QStringLiteral("…/"));
    bool ofAPath = false;
    if (gap >= 0)
      for (const QString& w : words)
        ofAPath = ofAPath || (w.contains(u'/') && w.startsWith(p.left(gap)) && text.contains(p.mid(gap + 1)));
    EXPECT_TRUE(ofAPath) << "the word \"" << p.toStdString() << "\" is cut";
  }
  if (roomForTheFirst) EXPECT_TRUE(shown.startsWith(words.first())) << "the first word is gone";
  const QString last = words.last();
  const QString lastFolder = last.contains(u'/') ? last.mid(last.lastIndexOf(u'/')) : last;
  EXPECT_TRUE(shown.endsWith(lastFolder)) << "the end is gone";
}

}  // namespace orvanta::test
