/*
 * Runs the agreement gate and the legal window against a temporary resources folder and a
 * temporary preferences file, so no test touches real settings or another test's. The fixture
 * writes a version and an agreement text, and its helper starts a gate whose continuation adds to
 * a counter. That counter tells whether the application was let in, and the gate's window pointer
 * tells whether the user was asked. Acceptance is followed from the tick box to the JSON on disk,
 * and from stored values back to the decision to ask again.
 */
#include <gtest/gtest.h>

#include "../kit/qt_print.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTextEdit>

#include "app/eula/eula.h"
#include "kit/button.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

namespace {

// The preferences belong to the fixture and are lent to each gate by reference. The gates are
// locals of the tests, so they are gone before the preferences are.
class Eula : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QString::fromStdString(orvanta::test::makeTempDir("res"));
    // Opening a file for writing does not create its folder, so this has to come before the first
    // write().
    QDir().mkpath(dir + "/legal");
    setVersion("2026-01");
    write("EULA.md", "The agreement text.");
    prefsPath = QString::fromStdString(orvanta::test::makeTempDir("prefs")) + "/preferences.json";
    prefs = std::make_unique<OrvantaPreferences>(prefsPath);
  }
  // Replaces a file that already exists, which lets a test change the version midway. A failed
  // ASSERT here ends only this helper; the test itself goes on, marked as failed.
  void write(const QString& name, const QByteArray& text) {
    QFile f(dir + "/legal/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  void setVersion(const QByteArray& v) { write("release-metadata.env", "EULA_DOC_VERSION=" + v + "\n"); }
  // Returns a gate that has already run, so the counter may have changed by then. The clock is
  // fixed at a value with a fraction, to show that the stored time keeps it. The counter must
  // outlive the gate.
  std::unique_ptr<OrvantaEulaGate> gate(int* entered) {
    auto g = std::make_unique<OrvantaEulaGate>(OrvantaResources(dir), *prefs, "1.4.2", [] { return 1700000000.5; });
    g->runEulaGateThen([entered] { ++*entered; });
    return g;
  }
  QString dir, prefsPath;
  std::unique_ptr<OrvantaPreferences> prefs;
};

TEST_F(Eula, FreshProfileAsksAndAcceptingEnters) {
  int entered = 0;
  auto g = gate(&entered);
  ASSERT_NE(g->eulaWindow(), nullptr);
  OrvantaEulaWindow* w = g->eulaWindow();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(entered, 0);
  EXPECT_EQ(w->windowTitle(), "Orvanta Tether — Agreement");
  EXPECT_EQ(w->size(), QSize(620, 560));
  EXPECT_EQ(w->versionText(), "End User License Agreement — version 2026-01");
  EXPECT_EQ(w->textView()->toPlainText(), "The agreement text.");
  EXPECT_FALSE(w->continueButton()->isEnabled());
  // Placed from the bottom-left: the accept button at (360, 20, 176, 32).
  EXPECT_EQ(w->continueButton()->geometry(), QRect(360, 560 - 20 - 32, 176, 32));

  // Accept without the tick does nothing.
  g->acceptEula();
  // The gate checks the tick itself and does not rely on the disabled button, since acceptEula()
  // was called directly.
  EXPECT_EQ(entered, 0);
  EXPECT_FALSE(prefs->hasStoredValue(kOrvantaEulaAcceptedKey));

  w->acceptCheckbox()->setChecked(true);
  EXPECT_TRUE(w->continueButton()->isEnabled());
  w->acceptCheckbox()->setChecked(false);
  EXPECT_FALSE(w->continueButton()->isEnabled());
  w->acceptCheckbox()->setChecked(true);
  // click() does nothing on a disabled button, so this depends on the box having been ticked
  // again.
  w->continueButton()->click();
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(g->eulaWindow(), nullptr);

  // The four keys, on disk.
  QFile f(prefsPath);
  // Read straight after the click with no event loop in between, so the acceptance has to be on
  // disk by the time the click returns.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  EXPECT_EQ(o.value("OrvantaEulaAccepted").toBool(), true);
  EXPECT_EQ(o.value("OrvantaEulaAcceptedVersion").toString(), "2026-01");
  EXPECT_DOUBLE_EQ(o.value("OrvantaEulaAcceptedAt").toDouble(), 1700000000.5);
  EXPECT_EQ(o.value("OrvantaEulaAcceptedAppVersion").toString(), "1.4.2");
}

TEST_F(Eula, AcceptedVersionEntersAtOnce_NewVersionAsksAgain) {
  // The same version as the fixture's metadata, so the first gate lets the user in without a
  // window.
  recordEulaAcceptance(*prefs, "2026-01", "1.4.2", 1);
  int entered = 0;
  auto same = gate(&entered);
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(same->eulaWindow(), nullptr);

  setVersion("2026-06");
  auto changed = gate(&entered);
  // Still 1 from the first gate: the second shares the counter and must wait for an answer.
  EXPECT_EQ(entered, 1);
  ASSERT_NE(changed->eulaWindow(), nullptr);
}

// An empty QVariant stands for a value that is not there. A missing version must not pass as "0",
// although "0" is the version used when there is no metadata; a stored "0" does match it.
TEST_F(Eula, AcceptanceTable) {
  struct Case {
    QVariant accepted, version;
    QString current;
    bool want;
  } cases[] = {
      {true, "2026-01", "2026-01", true},
      {true, QVariant(), "2026-01", false},  // no version: not accepted
      {true, QVariant(), "0", false},
      {true, "0", "0", true},
      {false, "2026-01", "2026-01", false},
      {QVariant(), "2026-01", "2026-01", false},
      {true, "2026-01 ", "2026-01", false},  // exactly equal only
  };
  for (const auto& c : cases) {
    // A new store for each row, so no row sees values left by the one before.
    OrvantaPreferences p(QString::fromStdString(orvanta::test::makeTempDir("p")) + "/preferences.json");
    p.setObject(kOrvantaEulaAcceptedKey, c.accepted);
    p.setObject(kOrvantaEulaAcceptedVersionKey, c.version);
    EXPECT_EQ(eulaAcceptedForCurrentVersion(p, c.current), c.want) << c.version.toString().toStdString();
  }
}

TEST_F(Eula, MissingMetadataMeansVersionZeroStillAsked) {
  QFile::remove(dir + "/legal/release-metadata.env");
  QFile::remove(dir + "/legal/EULA.md");
  int entered = 0;
  auto g = gate(&entered);
  ASSERT_NE(g->eulaWindow(), nullptr);
  EXPECT_EQ(g->currentEulaVersion(), "0");
  EXPECT_EQ(g->eulaWindow()->textView()->toPlainText(), "(Document not bundled in this build: EULA.md)");
  g->eulaWindow()->acceptCheckbox()->setChecked(true);
  g->acceptEula();
  EXPECT_EQ(entered, 1);
  // What is stored is the fallback "0", which the table above shows is accepted next time while
  // the metadata is still missing.
  EXPECT_EQ(prefs->stringForKey(kOrvantaEulaAcceptedVersionKey), "0");
}

TEST_F(Eula, DeclineQuitsAndTheWindowCannotBeClosed) {
  int entered = 0, quits = 0;
  // Made by hand rather than with the helper, because the decline handler has to be set before the
  // gate runs.
  auto g = std::make_unique<OrvantaEulaGate>(OrvantaResources(dir), *prefs, QString());
  g->setDeclineHandler([&] { ++quits; });
  g->runEulaGateThen([&] { ++entered; });
  ASSERT_NE(g->eulaWindow(), nullptr);
  // close() returns false when the window refuses the close event, so the only ways on are the two
  // answers.
  EXPECT_FALSE(g->eulaWindow()->close());
  EXPECT_TRUE(g->eulaWindow()->isVisible());
  g->eulaWindow()->declineButton()->click();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(entered, 0);
}

TEST_F(Eula, LegalWindowShowsEveryDocumentOnce) {
  // Only this and the agreement exist in the folder; the other three documents have to appear as
  // placeholders under their headings.
  write("PRIVACY.md", "Privacy words.");
  OrvantaLegalInfo info;
  info.appVersion = "1.4.2";
  // Ends in a slash on purpose: the text expected below has a single slash before the page name.
  info.websiteAddress = "https://example.test/";
  OrvantaLegal legal(OrvantaResources(dir), info);
  legal.showLegalAndLicenses();
  OrvantaLegalWindow* w = legal.legalWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Legal & Licenses");
  EXPECT_EQ(w->minimumSize(), QSize(480, 420));
  const QString text = w->textView()->toPlainText();
  for (const char* s :
       {"Orvanta Tether — Legal & Licenses", "About this build", "Application version: 1.4.2", "EULA version: 2026-01",
        "Canon EOS Digital SDK (EDSDK) version included: (not recorded)", "support@orvanta.media. \"Canon\" and",
        "End User License Agreement", "The agreement text.", "Privacy Policy", "Privacy words.", "Terms of Service",
        "(Document not bundled in this build: TERMS.md)", "Third-Party Notices",
        "(Document not bundled in this build: THIRD_PARTY_NOTICES.md)", "Canon EOS Digital SDK (EDSDK) Notice",
        "(Document not bundled in this build: CANON_EDSDK_NOTICE.md)",
        "Current online versions: https://example.test/software-eula · /privacy"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;
  // indexOf() gives -1 for a missing text, which would also pass here; the loop above is what
  // proves that both headings are present.
  EXPECT_LT(text.indexOf("Privacy Policy"), text.indexOf("Terms of Service"));
  legal.showLegalAndLicenses();
  // Showing it a second time uses the same window again.
  EXPECT_EQ(legal.legalWindow(), w);
}

}  // namespace
