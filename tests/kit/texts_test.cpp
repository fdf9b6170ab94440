// Texts too wide for their place, and the choosers' titles: what a reader
// sees must still say what the text says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QListView>
#include <QSet>
#include <QTreeView>

#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/folder_chooser.h"
#include "kit/geometry.h"
#include "kit/readable_cut.h"
#include "kit/styled_text.h"
#include "kit/theme.h"
#include "tests/support/readable_cut_check.h"

namespace {

using orvanta::test::expectReadableCut;

// Status texts as the Status card shows them, each with the end a cut keeps
// whole (a sign joins the words beside it, a quoted name is one).
const std::vector<std::pair<QString, QString>> kStatuses = {
    {"Backup ON → /home/anna/Backups/Spring Recital/Gala", "Recital/Gala"},
    {"Camera is shooting RAW + JPEG.", "RAW + JPEG."},
    {"Added 2 names from dropped file.", "file."},
    {"Now shooting into “Spring Recital 2026”.", "“Spring Recital 2026”."},
    {"Test mode off — photos file to Benedetta Castellano-Ruiz.", "Castellano-Ruiz."},
    {"Backup paused — the ▶ button on its card resumes it.", "it."},
};

TEST(ReadableCut, LeavesWordsOutOfTheMiddleNeverCutsOne) {
  const QFont font = orvanta_bold_system_font(12);
  const QFontMetricsF fm(font);
  for (const auto& [text, end] : kStatuses)
    for (const double share : {0.85, 0.7, 0.55, 0.45}) {
      const double width = fm.horizontalAdvance(text) * share;
      // Where not even the first word and the end fit, something of them must go.
      if (width < fm.horizontalAdvance(text.split(u' ').first() + " … " + end)) continue;
      const QString shown = orvantaReadableCut(text, fm, width);
      EXPECT_LE(fm.horizontalAdvance(shown), width) << shown.toStdString();
      expectReadableCut(text, shown, "cut");
    }
  // What fits stays as it is.
  EXPECT_EQ(orvantaReadableCut("Saved.", fm, 500), "Saved.");
}

TEST(ReadableCut, KeepsAPathsFolderAQuotedNameAndTheWordsASignJoins) {
  const QFontMetricsF fm(orvanta_bold_system_font(12));
  auto cut = [&](const QString& text, const QString& fitting) {
    return orvantaReadableCut(text, fm, fm.horizontalAdvance(fitting));
  };
  EXPECT_EQ(cut("Backup ON → /home/anna/Backups/Gala", "Backup ON → /home/…/Gala"), "Backup ON → /home/…/Gala");
  EXPECT_EQ(cut("Backup ON → /home/anna/Backups/Gala", "Backup ON → …/Gala"), "Backup ON → …/Gala");
  EXPECT_EQ(cut("Now shooting into “Spring Recital 2026”.", "Now … “Spring Recital 2026”."),
            "Now … “Spring Recital 2026”.");
  EXPECT_EQ(cut("Camera is shooting RAW + JPEG.", "Camera … RAW + JPEG."), "Camera … RAW + JPEG.");
  EXPECT_EQ(cut("Backup paused — the ▶ button on its card resumes it.", "Backup paused … resumes it."),
            "Backup paused … resumes it.");
  EXPECT_EQ(cut("Backup paused — the ▶ button on its card resumes it.", "Backup paused … it."), "Backup paused … it.");
  // As evenly as they can be, then as many: what happened stays.
  EXPECT_EQ(cut("Backup paused — the ▶ button on its card resumes it.", "Backup … card resumes it."),
            "Backup paused … it.");
  EXPECT_EQ(orvantaReadableCut("Computer | Spring Recital 2026 3", fm, fm.horizontalAdvance("Computer … 2026 3"), true),
            "Computer … 2026 3");
  EXPECT_EQ(cut("Saved: Elif Yilmaz-Kaya_0012.jpg", "Saved: Elif …"), "Saved: Elif …");
  EXPECT_EQ(cut("TEST MODE — shots are not saved to the event. Click a name to end it.",
                "TEST MODE — shots are not saved …"),
            "TEST MODE — shots are not saved …");
  EXPECT_EQ(cut("Backup 2 paused — drive not reachable. 3 photos waiting; capture continues.",
                "Backup 2 paused — drive not reachable. …"),
            "Backup 2 paused — drive not reachable. …");
}

// A card's value shrinks its text, then cuts it as above.
TEST(ReadableCut, ACardsValueShowsWholeWordsAndItsEnd) {
  OrvantaFitCell cell;
  cell.setFont(orvanta_bold_system_font(12));
  cell.resize(150, 20);
  for (const auto& [text, end] : kStatuses) {
    OrvantaStyledText t;
    t.append(QStringLiteral("●  "), orvanta_system_font(9)).append(text);
    cell.setStyledText(t);
    const QString shown = cell.displayedText();
    ASSERT_TRUE(shown.startsWith(QStringLiteral("●  "))) << shown.toStdString();
    EXPECT_LE(cell.shownText().width(cell.font()), cell.width());
    const OrvantaStyledText smallest = cell.currentFit().text;
    const auto& dot = smallest.runs().first();
    const auto& rest = smallest.runs().last();
    const bool roomForTheFirst = QFontMetricsF(*dot.font).horizontalAdvance(dot.text) +
                                     QFontMetricsF(*rest.font).horizontalAdvance(text.split(u' ').first() + " … " + end) <=
                                 cell.width();
    expectReadableCut(text, shown.mid(3), "card", roomForTheFirst);
  }
}

// A card's title keeps its cut between paints; a new text, width or font
// cuts again.
TEST(ReadableCut, ACardsTitleFollowsItsTextWidthAndFont) {
  OrvantaLabel title;
  title.setFont(orvanta_system_font(10));
  title.setElideMode(Qt::ElideMiddle);
  title.setReadableCut(true);
  const auto expectCut = [&](const char* after) {
    const QFontMetricsF fm(title.font());
    EXPECT_EQ(title.displayedText(), orvantaReadableCut(title.text(), fm, title.contentsRect().width(), true)) << after;
  };
  title.resize(120, 16);
  title.setText(QStringLiteral("Computer | Spring Recital 2026 Gala Evening"));
  expectCut("the first text");
  expectCut("drawn again");
  title.setText(QStringLiteral("Computer | Winter Showcase 2027 Matinee Performance"));
  expectCut("a new text");
  title.resize(190, 16);
  expectCut("a wider card");
  title.setFont(orvanta_system_font(13));
  expectCut("a larger font");
  title.setText(QStringLiteral("Computer | Gala"));
  EXPECT_EQ(title.displayedText(), QStringLiteral("Computer | Gala")) << "a text that fits";
}

// A card's value is a line in a cell hardly taller than the font: what the
// font draws below its descent (an underscore) shows whole, as in a cell
// with room to spare, so "Anna_0001.JPG" never reads as "Anna 0001.JPG".
TEST(ReadableCut, ACardsValueShowsWhatLiesBelowItsBaseline) {
  auto drawn = [](const QString& text, int height) {
    OrvantaFitCell cell;
    cell.setFont(orvanta_bold_system_font(12));
    cell.resize(200, height);
    cell.setText(QStringLiteral("● ") + text);
    styleStatusValue(&cell, OrvantaTheme::greenColor());  // as the Status card draws it
    return cell.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
  };
  // The ink between "Anna" and "0001": the underscore's alone.
  auto underscoreInk = [&](int height) {
    const QImage a = drawn("Saved: Anna_0001.JPG", height);
    const double from = QFontMetricsF(orvanta_system_font(9)).horizontalAdvance(QStringLiteral("●  ")) +
                        QFontMetricsF(orvanta_bold_system_font(12)).horizontalAdvance(QStringLiteral("Saved: Anna"));
    const double to = from + QFontMetricsF(orvanta_bold_system_font(12)).horizontalAdvance(QStringLiteral("_"));
    const int background = a.pixel(a.width() - 1, 0) & 0xff;
    long ink = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = int(std::ceil(from)) + 1; x < int(to) - 1; ++x) ink += std::abs(background - int(a.pixel(x, y) & 0xff));
    return ink;
  };
  const long roomy = underscoreInk(40);
  ASSERT_GT(roomy, 0);
  // The cards' value places, full and compact, and the heights between, so the
  // line's top falls on and between pixels.
  for (const int height : {17, 18, 19, 20, 21})
    EXPECT_GE(underscoreInk(height), roomy * 9 / 10) << "in a cell " << height << " px tall";
}

// The window manager shows a chooser's title in its title bar, cut in the
// middle when long: the title is a few words, the sentence is inside.
TEST(FolderChooser, AShortTitleAndTheSentenceInside) {
  const QString sentence = "Choose a backup folder. A network drive already mounted in the file manager works here too.";
  std::unique_ptr<QFileDialog> d(orvantaFolderDialog({"Choose Backup Folder", sentence, "Choose", QString(), true}));
  d->show();
  QApplication::processEvents();
  EXPECT_EQ(d->windowTitle(), "Choose Backup Folder");
  auto* message = d->findChild<QLabel*>("orvantaChooserMessage");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), sentence);
  EXPECT_TRUE(message->isVisible());
  EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the sentence shows whole";
  // Above the folders, nothing over it.
  for (QAbstractItemView* list : d->findChildren<QAbstractItemView*>())
    if (list->isVisible()) {
      EXPECT_LE(message->geometry().bottom(), list->mapTo(d.get(), QPoint(0, 0)).y());
    }
  EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(d->labelText(QFileDialog::Accept), "Choose");
  d->hide();
  // Without a sentence, nothing is added.
  std::unique_ptr<QFileDialog> plain(orvantaFolderDialog({"Choose Favorites Folder", QString(), "Use for Favorites"}));
  EXPECT_EQ(plain->findChild<QLabel*>("orvantaChooserMessage"), nullptr);
}

}  // namespace
