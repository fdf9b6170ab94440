// The guide and the manual as the application makes them: the kit's fonts and
// named colours, the installation's version and the visible Settings sections.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>

#include "kit/theme.h"
#include "app/shell/app_delegate.h"
#include "app/shell/help_wiring.h"
#include "app/shell/settings_sections.h"
#include "platform/bundle/bundle.h"

namespace {

// Commas separate the titles except the last two, which are joined by "and" with no comma before
// it. One title stands alone and an empty list gives an empty string.
TEST(SettingsSections, TitlesAreJoinedForRunningText) {
  struct Case {
    QStringList titles;
    QString joined;
  } cases[] = {
      {{}, QString()},
      {{QStringLiteral("General")}, QStringLiteral("General")},
      {{QStringLiteral("General"), QStringLiteral("Tether")}, QStringLiteral("General and Tether")},
      {{QStringLiteral("General"), QStringLiteral("Tether"), QStringLiteral("Backup")},
       QStringLiteral("General, Tether and Backup")},
      // A title is text, never a format.
      {{QStringLiteral("100%"), QStringLiteral("%1 %2")}, QStringLiteral("100% and %1 %2")},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta_join_for_running_text(c.titles), c.joined) << c.joined.toStdString();
}

TEST(SettingsSections, TheHiddenSectionIsLeftOut) {
  // The count includes the hidden section, so eight titles with index 6 left out give the seven
  // names below.
  EXPECT_EQ(settingsSectionTitles().size(), 8);
  EXPECT_TRUE(settingsSectionHidden(6));
  EXPECT_EQ(settingsSectionList(),
            QStringLiteral("General, Tether, Backup, Orvanta Media, Veriz Arad, Voda Zozur and Shortcuts"));
}

// Walks the document from its start. If no paragraph has the kind, the result is an invalid block,
// which callers here do not expect.
QTextBlock firstOfKind(QTextDocument* doc, OrvantaHelpParagraph kind) {
  QTextBlock b = doc->begin();
  while (b.isValid() && OrvantaHelpText::paragraphKind(b) != kind) b = b.next();
  return b;
}

// Reads the first run of text in the block, so the block must not be empty; later runs with other
// colours are not looked at.
QColor colorOf(const QTextBlock& b) { return b.begin().fragment().charFormat().foreground().color(); }

class HelpInTheApp : public ::testing::Test {
 protected:
  // The dark setting belongs to the whole application and would carry over into later tests. The
  // delegate is a member and still exists here, so its open documents go through this change too.
  void TearDown() override {
    orvanta_theme_set_application_dark(false);
    QCoreApplication::processEvents();
  }
  OrvantaAppDelegate app;
};

TEST_F(HelpInTheApp, TheManualStatesThisInstallationsVersionAndSettingsSections) {
  ASSERT_FALSE(orvanta::bundle::shortVersion().empty());
  app.help().showFullManual();
  QTextDocument* doc = app.help()._manualWindow->document();
  // The version line is the second paragraph, right after the title.
  EXPECT_EQ(doc->begin().next().text(),
            QStringLiteral("Version %1 — the complete reference. For the quick version, see Help ▸ Orvanta Tether Help "
                           "(Ctrl+?).")
                .arg(QString::fromStdString(orvanta::bundle::shortVersion())));
  EXPECT_TRUE(
      doc->toPlainText().contains(QStringLiteral("Settings… (Ctrl+,) — every setting, by section: General, Tether, "
                                                 "Backup, Orvanta Media, Veriz Arad, Voda Zozur and "
                                                 "Shortcuts.")));
  EXPECT_EQ(&app.help(), &app.help());
}

TEST_F(HelpInTheApp, TheDocumentsWearTheThemesNamedColoursInEitherLook) {
  orvanta_theme_set_application_dark(false);
  // Both windows are opened in the light look first, so the loop tests recolouring of documents
  // already on screen, not only newly made ones.
  app.help().showHowToGuide();
  app.help().showFullManual();
  // Starting from light, this order covers the change to dark, the way back and a second change to
  // dark.
  for (bool dark : {true, false, true}) {
    orvanta_theme_set_application_dark(dark);
    // Lets any work queued by the change of look run before the colours are read.
    QCoreApplication::processEvents();
    for (auto* w : {app.help()._howToWindow.data(), app.help()._manualWindow.data()}) {
      QTextDocument* doc = w->document();
      SCOPED_TRACE(doc->begin().text().toStdString() + (dark ? " dark" : " light"));
      EXPECT_EQ(colorOf(doc->begin()), orvanta_theme_ink().resolve(dark));
      EXPECT_EQ(colorOf(firstOfKind(doc, OrvantaHelpParagraph::Heading)), OrvantaTheme::brandTextColor().resolve(dark));
      EXPECT_EQ(colorOf(firstOfKind(doc, OrvantaHelpParagraph::Step)), orvanta_theme_ink().resolve(dark));
    }
  }
}

TEST_F(HelpInTheApp, TheDocumentsUseTheKitsSystemFont) {
  // Builds the guide's text directly from the kit's style, without opening a window.
  const OrvantaHelpText text(orvanta_help_kit_style());
  auto doc = text.howToGuideText();
  const QFont heading = firstOfKind(doc.get(), OrvantaHelpParagraph::Heading).begin().fragment().charFormat().font();
  EXPECT_EQ(heading.pixelSize(), 16);
  EXPECT_EQ(heading.weight(), QFont::Bold);
}

}  // namespace
