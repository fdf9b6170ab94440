#include "kit/readable_cut.h"

#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

const QString kGap = QStringLiteral(" … ");

bool hasLetterOrDigit(const QString& s) {
  for (QChar c : s)
    if (c.isLetterOrNumber()) return true;
  return false;
}

// A dash or a bar stands between parts of a text, not between two words of
// one thing ("RAW + JPEG", "the ▶ button"): the parts may go on their own.
bool separates(const QString& sign) {
  static const QStringList separators = {QStringLiteral("—"), QStringLiteral("–"), QStringLiteral("-"),
                                         QStringLiteral("|"), QStringLiteral("·"), QStringLiteral("•")};
  return separators.contains(sign);
}

// Where a word opens a quoted name it does not close: the quote's index and
// the closing mark; -1 when it opens none.
int openQuote(const QString& word, QChar& close) {
  for (int i = 0; i < word.size(); ++i) {
    const QChar c = word[i];
    if (c.isLetterOrNumber()) return -1;
    const QChar closing = c == u'“' ? u'”' : c == u'«' ? u'»' : c == u'"' ? u'"' : QChar();
    if (closing.isNull()) continue;
    close = closing;
    return word.indexOf(closing, i + 1) < 0 ? i : -1;
  }
  return -1;
}

// The words a cut keeps or leaves out whole: a quoted name is one, and a
// sign between two words of one thing ("+", "→", "▶") joins them.
QStringList unitsOf(const QString& text) {
  const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
  QStringList units;
  for (qsizetype i = 0; i < words.size(); ++i) {
    QString u = words[i];
    QChar close;
    const int q = openQuote(u, close);
    if (q >= 0)
      while (i + 1 < words.size() && u.indexOf(close, q + 1) < 0) u += u' ' + words[++i];
    units << u;
  }
  QStringList bound;
  for (qsizetype i = 0; i < units.size(); ++i) {
    if (!hasLetterOrDigit(units[i]) && !separates(units[i]) && !bound.isEmpty() && i + 1 < units.size()) {
      bound.last() += u' ' + units[i] + u' ' + units[i + 1];
      ++i;
    } else {
      bound << units[i];
    }
  }
  return bound;
}

QString joined(const QStringList& units, qsizetype from, qsizetype to) {
  return units.mid(from, to - from).join(u' ');
}

// Shorter forms of a word that is a path, longest first: its middle folders
// left out, then all but the last ("/media/anna/SSD/Gala" → "/media/…/SSD/Gala",
// "/media/…/Gala", "…/Gala"); none for another word.
QStringList pathForms(const QString& word) {
  qsizetype lead = 0;
  while (lead < word.size() && (word[lead] == u'“' || word[lead] == u'"' || word[lead] == u'(' || word[lead] == u'«'))
    ++lead;
  qsizetype end = word.size();
  while (end > lead && QStringLiteral(".,;:!?”\"»)").contains(word[end - 1])) --end;
  const QString core = word.mid(lead, end - lead);
  if (!core.startsWith(u'/') && !core.startsWith(QStringLiteral("~/"))) return {};
  const QStringList parts = core.split(u'/', Qt::SkipEmptyParts);
  const qsizetype n = parts.size();
  if (n < 2) return {};
  const QString root = core.startsWith(u'/') ? QStringLiteral("/") : QString();
  QStringList forms;
  for (qsizetype keep = n - 2; keep >= 1; --keep)
    forms << root + parts[0] + QStringLiteral("/…/") + parts.mid(n - keep).join(u'/');
  forms << QStringLiteral("…/") + parts.last();
  for (QString& f : forms) f = word.left(lead) + f + word.mid(end);
  return forms;
}

// Whole units out of the middle: as evenly from both ends as they can be,
// then as many as fit, on a tie the start's side first or the end's; empty
// when not even the first and the last fit.
template <typename Fits>
QString middleLeftOut(const QStringList& units, const QString& lead, bool endFirst, const Fits& fits) {
  const qsizetype n = units.size();
  struct Choice {
    qsizetype uneven, kept, tail;
  };
  std::vector<Choice> choices;
  for (qsizetype kept = n - 1; kept >= 2; --kept)
    for (qsizetype tail = 1; tail <= kept - 1; ++tail)
      choices.push_back({std::max<qsizetype>(0, std::abs(2 * tail - kept) - 1), kept, tail});
  std::stable_sort(choices.begin(), choices.end(), [endFirst](const Choice& a, const Choice& b) {
    if (a.uneven != b.uneven) return a.uneven < b.uneven;
    if (a.kept != b.kept) return a.kept > b.kept;
    return endFirst ? a.tail > b.tail : a.tail < b.tail;
  });
  for (const Choice& c : choices) {
    // A separator beside the gap says nothing ("Computer | …").
    if (!hasLetterOrDigit(units[c.kept - c.tail - 1]) || !hasLetterOrDigit(units[n - c.tail])) continue;
    const QString text = lead + joined(units, 0, c.kept - c.tail) + kGap + joined(units, n - c.tail, n);
    if (fits(text)) return text;
  }
  return {};
}

bool endsSentence(const QString& unit) {
  qsizetype end = unit.size();
  while (end > 0 && QStringLiteral("”\"»)").contains(unit[end - 1])) --end;
  return end > 0 && QStringLiteral(".!?").contains(unit[end - 1]);
}

}  // namespace

QString orvantaReadableCut(const QString& text, const QFontMetricsF& fm, double width, bool endFirst) {
  auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= width; };
  if (fits(text)) return text;

  // The end of a path names the folder: its middle goes first. A path runs
  // on over spaces to its last word with a "/" ("…/Spring Recital/Gala").
  QString t = text;
  QStringList words = t.split(u' ');
  for (qsizetype i = words.size() - 1; i >= 0; --i) {
    if (pathForms(words[i]).isEmpty()) continue;
    qsizetype last = i;
    for (qsizetype k = i + 1; k < words.size() && !endsSentence(words[k - 1]); ++k)
      if (words[k].contains(u'/')) last = k;
    const QStringList before = words.mid(0, i), after = words.mid(last + 1);
    const QStringList forms = pathForms(words.mid(i, last - i + 1).join(u' '));
    QString shortest;
    for (const QString& f : forms) {
      shortest = (before + QStringList{f} + after).join(u' ');
      if (fits(shortest)) return shortest;
    }
    t = shortest;
    break;
  }

  const QStringList units = unitsOf(t);
  const qsizetype n = units.size();

  // Whole sentences, the later ones left out; where the first alone is too
  // long, its first words: it says what happened, the others what to do.
  qsizetype firstEnd = -1;
  for (qsizetype last = n - 2; last >= 0; --last) {
    if (!endsSentence(units[last])) continue;
    firstEnd = last;
    const QString c = joined(units, 0, last + 1) + QStringLiteral(" …");
    if (fits(c)) return c;
  }
  for (qsizetype kept = firstEnd; kept >= 1; --kept) {
    if (!hasLetterOrDigit(units[kept - 1])) continue;
    const QString c = joined(units, 0, kept) + QStringLiteral(" …");
    if (fits(c)) return c;
  }

  if (const QString c = middleLeftOut(units, QString(), endFirst, fits); !c.isEmpty()) return c;
  // No room for the first word beside the end: as much of the end as fits.
  for (qsizetype tail = n - 1; tail >= 1; --tail) {
    if (!hasLetterOrDigit(units[n - tail])) continue;
    const QString c = QStringLiteral("… ") + joined(units, n - tail, n);
    if (fits(c)) return c;
  }
  // The end alone is too long for the place (a long name): its own first and
  // last words.
  if (n >= 1)
    if (const QString c =
            middleLeftOut(units.last().split(u' '), n >= 2 ? QStringLiteral("… ") : QString(), endFirst, fits);
        !c.isEmpty())
      return c;
  // Last, the first words ("Saved: Elif …"), before a cut in a word.
  const QStringList plain = t.split(u' ', Qt::SkipEmptyParts);
  for (qsizetype kept = plain.size() - 1; kept >= 1; --kept) {
    if (!hasLetterOrDigit(plain[kept - 1])) continue;
    const QString c = joined(plain, 0, kept) + QStringLiteral(" …");
    if (fits(c)) return c;
  }
  return fm.elidedText(t, Qt::ElideMiddle, width);
}
