/*
 * Checks the diagnostic log export in two layers. The first tests format a hand-filled snapshot
 * and a file name as plain values. The fixture tests then run the shell's export with its save
 * chooser, file revealer and sheet presenter replaced by recorders, so the path goes from the
 * proposed name through the chosen file to the revealed path or the error sheet. A test has to set
 * the chosen path before it calls the export.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <filesystem>
#include <fstream>

#include "base/qt/qt_text.h"
#include "app/shell/app_delegate.h"
#include "app/shell/diagnostic_text.h"
#include "platform/bundle/bundle.h"
#include "sandbox_home.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Export : public ::testing::Test {
 protected:
  // The hooks read the fixture's members when they are called, not when they are installed, so a
  // test can still set the chosen path after SetUp.
  void SetUp() override {
    auto& s = app.shell();
    s._saveChooser = [this](const QString& name, const QString& message) {
      proposed = name;
      panelMessage = message;
      return chosen;
    };
    s._fileRevealer = [this](const QString& path) { revealed.push_back(path); };
    s._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets.push_back(r);
      return 1000L;
    };
  }

  OrvantaAppDelegate app;
  // Left empty, this is the answer of a cancelled save panel.
  QString chosen;
  QString proposed, panelMessage;
  std::vector<QString> revealed;
  std::vector<OrvantaSheetRequest> sheets;
};

}  // namespace

TEST(DiagnosticText, HeaderStateLineThenBothGenerations) {
  OrvantaDiagnosticSnapshot s;
  s.shortVersion = "2.1";
  s.bundleIdentifier = "com.orvanta.tether";
  s.osVersion = "Debian GNU/Linux 12 (bookworm)";
  s.exportedDate = "2024-05-01 09:30:00 +0000";
  s.cameraCard = "EOS R6";
  s.statusLine = "Saved: Ana_0001.jpg";
  s.workerRunning = true;
  s.rows = 12;
  // The "%1" in the folder name must come out unchanged. Filling a template with chained
  // QString::arg calls would treat it as a placeholder for a later value.
  s.target = "/photos/%1 day";
  EXPECT_EQ(orvanta_diagnostic_text(s, "old\n", "new\n"),
            "Orvanta Tether 2.1 (com.orvanta.tether)\nSystem Debian GNU/Linux 12 (bookworm)\n"
            "Exported 2024-05-01 09:30:00 +0000\n"
            "Right now — camera card: \"EOS R6\" | status: \"Saved: Ana_0001.jpg\" | worker running: 1 | "
            "connect in flight: 0 | rows: 12 | target: /photos/%1 day\n\nold\nnew\n");

  // A default snapshot shows the fallbacks: the version becomes "?", the target "(none)", and the
  // other texts stay blank between their labels.
  OrvantaDiagnosticSnapshot empty;
  EXPECT_EQ(orvanta_diagnostic_text(empty, "", ""),
            "Orvanta Tether ? ()\nSystem \nExported \n"
            "Right now — camera card: \"\" | status: \"\" | worker running: 0 | connect in flight: 0 | rows: 0 | "
            "target: (none)\n\n");
}

TEST(DiagnosticText, ProposedNameUsesLocalMinutes) {
  // Seconds are cut off, not rounded: 09:07:59 gives 0907.
  QDateTime t(QDate(2024, 5, 1), QTime(9, 7, 59));
  EXPECT_EQ(OrvantaShell::diagnosticLogProposedName(t), "Orvanta-Photo-Tether-log-2024-05-01-0907.txt");
}

TEST_F(Export, WritesTheLogsRevealsAndSaysSo) {
  const std::string log = orvanta_field_log_path();
  // The older generation is the log's path with ".1" added. Writing it by hand gives the export
  // two generations to join.
  std::ofstream(log + ".1") << "older generation line\n";
  orvanta_field_log("[Orvanta][TEST] before the export");
  chosen = QString::fromStdString(orvanta::test::makeTempDir("out") + "/diag.txt");
  app.list()._listData._rows.resize(3);
  app.shell()._targetDir = "/photos/day one";

  app.shell().exportDiagnosticLog();

  EXPECT_THAT(proposed.toStdString(), StartsWith("Orvanta-Photo-Tether-log-"));
  EXPECT_THAT(proposed.toStdString(), EndsWith(".txt"));
  EXPECT_THAT(panelMessage.toStdString(), HasSubstr("no photos"));
  const std::string text = readText(chosen.toStdString());
  EXPECT_THAT(text, StartsWith("Orvanta Tether " + orvanta::bundle::shortVersion() + " (com.orvanta.tether)\nSystem "));
  EXPECT_THAT(text, HasSubstr("\nExported 20"));
  EXPECT_THAT(text, HasSubstr("| worker running: 0 | connect in flight: 0 | rows: 3 | target: /photos/day one\n\n"
                              "older generation line\n"));
  EXPECT_LT(text.find("older generation line"), text.find("[Orvanta][TEST] before the export"));
  // The export's own log entry is the last line of the exported text, so it has to be logged
  // before the log is read for the copy.
  EXPECT_THAT(text, EndsWith(" [Orvanta][EXPORT] diagnostic log exported by the operator\n"));
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0], chosen);
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Diagnostic log saved.");
  EXPECT_EQ(app.shell()._lastStatusKind, "good");
  EXPECT_TRUE(sheets.empty());
  // Nothing but the file itself is left in its folder.
  auto dir = std::filesystem::path(chosen.toStdString()).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(Export, CancellingDoesNothing) {
  chosen.clear();
  app.shell().exportDiagnosticLog();
  // The flush makes the absence below meaningful; an entry still waiting to be written would
  // otherwise go unnoticed.
  orvanta_field_log_flush();
  EXPECT_THAT(readText(orvanta_field_log_path()), ::testing::Not(HasSubstr("[Orvanta][EXPORT]")));
  EXPECT_TRUE(revealed.empty());
  EXPECT_TRUE(sheets.empty());
}

TEST_F(Export, AFailedWriteShowsTheSheet) {
  // The parent folders are never created, so opening the file fails even though the temporary
  // folder itself is writable.
  chosen = QString::fromStdString(orvanta::test::makeTempDir("out") + "/missing/folder/diag.txt");
  app.shell().exportDiagnosticLog();
  EXPECT_TRUE(revealed.empty());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Couldn't save the log");
  EXPECT_FALSE(sheets[0].message.isEmpty());
  EXPECT_THAT(sheets[0].buttons, ::testing::ElementsAre("OK"));
  EXPECT_EQ(sheets[0].destructiveIndex, -1);
  EXPECT_EQ(sheets[0].accessory, nullptr);
  // Only the success text is ruled out, since the sheet is what reports the failure.
  EXPECT_NE(app.shell()._lastFriendlyStatus, "Diagnostic log saved.");
}
