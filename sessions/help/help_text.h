#pragma once
// The help documents' text: paragraphs of a few kinds, each with its own font,
// colour and spacing. Colours are kept by name on every run, so a document can
// follow a change of look without being built again.

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTextBlock;
class QTextCharFormat;
class QTextDocument;

// Fonts and colours come from the application's theme, which lives above this
// folder; the application hands them in.
struct OrvantaHelpStyle {
  // The system font at a size in points.
  std::function<QFont(double points, QFont::Weight weight)> font;
  // The current look's value of a named colour.
  std::function<QColor(const QString& name)> color;
};

// The named colours the documents use.
inline constexpr const char* kOrvantaHelpInk = "OrvantaInk";
inline constexpr const char* kOrvantaHelpBrandText = "OrvantaBrandText";

// What the manual reads of the rest of the application.
struct OrvantaHelpFacts {
  QString version;              // the application's short version; empty when none
  QString settingsSectionList;  // the visible Settings sections, joined for running text
};

enum class OrvantaHelpParagraph { Title, Heading, Subheading, Body, Step };

class OrvantaHelpText {
 public:
  explicit OrvantaHelpText(OrvantaHelpStyle style);

  // Each appends one paragraph (ending in a line break) to the document.
  void appendGuideTitle(const QString& text, double points, QTextDocument* to) const;
  void appendGuideHeading(const QString& text, QTextDocument* to) const;
  void appendGuideSubheading(const QString& text, QTextDocument* to) const;
  void appendGuideBody(const QString& text, QTextDocument* to) const;
  // "•  text", the lines after the first indented under the text.
  void appendGuideStep(const QString& text, QTextDocument* to) const;

  // New documents, each built whole.
  std::unique_ptr<QTextDocument> howToGuideText() const;
  std::unique_ptr<QTextDocument> manualText(const OrvantaHelpFacts& facts) const;

  // Gives every run the value of its named colour for the current look; the
  // text and everything else stay as they are.
  void applyColors(QTextDocument* doc) const;

  // The kind of a block appended by this builder; none for others (the empty
  // block after the last line break).
  static std::optional<OrvantaHelpParagraph> paragraphKind(const QTextBlock& block);
  // The colour name a run was given.
  static QString colorName(const QTextCharFormat& format);

  // "Version %@ — …" with the version (empty: two spaces stand together).
  static QString manualVersionLine(const QString& version);

 private:
  void append(OrvantaHelpParagraph kind, const QString& text, const QFont& font, const char* colorKey,
              QTextDocument* to) const;
  static std::unique_ptr<QTextDocument> newDocument();
  QFont font(double points, QFont::Weight weight) const;
  QColor color(const QString& name) const;

  OrvantaHelpStyle style_;
};
