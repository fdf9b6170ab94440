/*
 * Turns plain strings into styled paragraphs of a QTextDocument and can recolour them later. Each
 * public append method picks a kind, font and colour name and passes them to append, which writes
 * the paragraph at the end of the document. The kind is stored on the block and the colour name on
 * the run, as custom format properties. applyColors reads those names back and asks the style for
 * their present values, so the text need not be rebuilt. The object itself holds only the style
 * callbacks; all other state lives in the document.
 */
#include "sessions/help/help_text.h"
#include "base/qt/qt_text.h"

#include <QApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>

namespace {
// Format properties that remember what a paragraph is and which named colour
// a run wears.
constexpr int kKindProperty = QTextFormat::UserProperty + 1;
constexpr int kColorProperty = QTextFormat::UserProperty + 2;

QTextBlockFormat blockFormat(OrvantaHelpParagraph kind) {
  QTextBlockFormat bf;
  bf.setProperty(kKindProperty, static_cast<int>(kind));
  switch (kind) {
    case OrvantaHelpParagraph::Title:
      bf.setBottomMargin(4);
      break;
    case OrvantaHelpParagraph::Heading:
      bf.setTopMargin(18);
      bf.setBottomMargin(6);
      break;
    case OrvantaHelpParagraph::Subheading:
      bf.setTopMargin(12);
      bf.setBottomMargin(4);
      break;
    case OrvantaHelpParagraph::Body:
      bf.setBottomMargin(8);
      // Adds 2 pixels between the lines of a wrapped paragraph rather than setting a fixed line
      // height, so it works with any font size.
      bf.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
      break;
    case OrvantaHelpParagraph::Step:
      bf.setBottomMargin(5);
      bf.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
      // Following lines at 18, the bullet line at 4.
      bf.setLeftMargin(18);
      // The indent counts from the left margin, so 18 plus -14 puts the first line at 4.
      bf.setTextIndent(4 - 18);
      break;
  }
  return bf;
}
}  // namespace

OrvantaHelpText::OrvantaHelpText(OrvantaHelpStyle style) : style_(std::move(style)) {}

// Without a font callback the application's font is used, and the size is taken as pixels, rounded
// to the nearest whole: 12.6 gives 13.
QFont OrvantaHelpText::font(double points, QFont::Weight weight) const {
  if (style_.font) return style_.font(points, weight);
  QFont f = QApplication::font();
  f.setPixelSize(int(points + 0.5));
  f.setWeight(weight);
  return f;
}

// A missing callback and a name the callback answers with an invalid colour both end at the
// palette's text colour, so text never gets an invalid one.
QColor OrvantaHelpText::color(const QString& name) const {
  if (style_.color) {
    const QColor c = style_.color(name);
    if (c.isValid()) return c;
  }
  return QApplication::palette().color(QPalette::Text);
}

std::unique_ptr<QTextDocument> OrvantaHelpText::newDocument() {
  auto doc = std::make_unique<QTextDocument>();
  // Switched off before any text goes in, so neither building nor recolouring piles up undo steps.
  doc->setUndoRedoEnabled(false);
  return doc;
}

void OrvantaHelpText::append(OrvantaHelpParagraph kind, const QString& text, const QFont& f, const char* colorKey,
                             QTextDocument* to) const {
  if (!to) return;
  QTextCharFormat cf;
  cf.setFont(f);
  cf.setForeground(color(QString::fromLatin1(colorKey)));
  // The colour value alone could not be traced back to its name; applyColors depends on this
  // property.
  cf.setProperty(kColorProperty, QString::fromLatin1(colorKey));
  QTextCursor c(to);
  // The end is always an empty block, the new document's first or the one the previous append
  // left. Formatting it turns it into this paragraph, so no blank line appears between paragraphs.
  c.movePosition(QTextCursor::End);
  c.setBlockFormat(blockFormat(kind));
  c.setBlockCharFormat(cf);
  // Every paragraph of the guide and the manual reads in Linux words.
  c.insertText(orvantaLinuxWords(text), cf);
  // The line break: the next paragraph starts in a plain block.
  c.insertBlock(QTextBlockFormat(), QTextCharFormat());
}

void OrvantaHelpText::appendGuideTitle(const QString& text, double points, QTextDocument* to) const {
  append(OrvantaHelpParagraph::Title, text, font(points, QFont::Bold), kOrvantaHelpInk, to);
}

void OrvantaHelpText::appendGuideHeading(const QString& text, QTextDocument* to) const {
  append(OrvantaHelpParagraph::Heading, text, font(16, QFont::Bold), kOrvantaHelpBrandText, to);
}

void OrvantaHelpText::appendGuideSubheading(const QString& text, QTextDocument* to) const {
  append(OrvantaHelpParagraph::Subheading, text, font(13, QFont::DemiBold), kOrvantaHelpInk, to);
}

void OrvantaHelpText::appendGuideBody(const QString& text, QTextDocument* to) const {
  append(OrvantaHelpParagraph::Body, text, font(13, QFont::Normal), kOrvantaHelpInk, to);
}

void OrvantaHelpText::appendGuideStep(const QString& text, QTextDocument* to) const {
  append(OrvantaHelpParagraph::Step, QStringLiteral("•  ") + text, font(13, QFont::Normal), kOrvantaHelpInk, to);
}

void OrvantaHelpText::applyColors(QTextDocument* doc) const {
  if (!doc) return;
  QTextCursor c(doc);
  // Groups the changes of all runs, so the document is laid out again once at the end and not
  // after each run.
  c.beginEditBlock();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      const QString name = colorName(frag.charFormat());
      // Runs that append did not write carry no name and keep their colour.
      if (name.isEmpty()) continue;
      QTextCharFormat recolor;
      recolor.setForeground(color(name));
      c.setPosition(frag.position());
      c.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
      // Merging sets only the foreground; the run's font and its colour name stay, so the next
      // change of look finds it again.
      c.mergeCharFormat(recolor);
    }
  }
  c.endEditBlock();
}

std::optional<OrvantaHelpParagraph> OrvantaHelpText::paragraphKind(const QTextBlock& block) {
  const QVariant v = block.blockFormat().property(kKindProperty);
  // A property that was never set comes back as an invalid value. Without this test toInt would
  // give 0, and a plain block would pass for a Title.
  if (!v.isValid()) return std::nullopt;
  return static_cast<OrvantaHelpParagraph>(v.toInt());
}

QString OrvantaHelpText::colorName(const QTextCharFormat& format) {
  return format.property(kColorProperty).toString();
}

QString OrvantaHelpText::manualVersionLine(const QString& version) {
  return QStringLiteral("Version %1 — the complete reference. For the quick version, see Help ▸ Orvanta Tether Help (⌘?).")
      .arg(version);
}
