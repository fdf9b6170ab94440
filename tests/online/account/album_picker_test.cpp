// The album button, the album list and choosing the album (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "controller_fixture.h"
#include "online/account/album_picker.h"
#include "online/account/pane_kit.h"

using orvanta::test::ControllerFixture;
using orvanta::test::Json;

namespace {

// Runs the controller with its settings pane embedded in a real widget, and records the hold-open
// and album-switch notifications in the order they arrive.
class AlbumPicker : public ControllerFixture {
 protected:
  // The pane is the test's own and goes before the base fixture is torn down. It is null when a
  // test has already deleted it, and deleting null does nothing.
  void TearDown() override {
    delete pane;
    ControllerFixture::TearDown();
  }
  // Signed in over `n` albums named "Album <i>" with ids 100 + i.
  OrvantaOnlineController& withAlbums(int n, const std::string& remembered = "") {
    Json list = Json::array();
    // Roles alternate, even numbers being owners; the filter tests count on it, as with 5 owners
    // among 10 albums.
    for (int i = 0; i < n; ++i)
      list.push_back({{"id", 100 + i}, {"name", "Album " + std::to_string(i)}, {"role", i % 2 ? "editor" : "owner"}});
    media.setAlbums(list);
    // The sign-in and the remembered album must be stored before the controller starts, because it
    // picks them up while starting.
    storeSignIn("tok-1", int64_t(clock.wallNow() + 3600));
    if (!remembered.empty()) prefs().setString("OrvantaMediaAlbumId", QString::fromStdString(remembered));
    auto& c = startController();
    // Waits for both the list and the end of the fetch, so that the request made by embedding is a
    // separate one that can be waited for below.
    EXPECT_TRUE(waitUntil([&] { return c._albums.has_value() && !c._accountFetchInFlight; }));
    pane = new QWidget;
    pane->resize(556, 442);
    pane->move(100, 60);
    pane->show();
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineEmbedSettings",
                                                    {{"view", QVariant::fromValue<QWidget*>(pane)}});
    // Embedding asks the service for the albums again; its answer rebuilds the rows.
    EXPECT_TRUE(waitUntil([&] { return !c._accountFetchInFlight; }));
    settle();
    auto& center = OrvantaNotificationCenter::defaultCenter();
    // Registered only now, so `holds` and `switches` start empty and record what the test itself
    // causes. A second call in the same test would register again, so the observers have to be
    // removed in between.
    center.addObserver("OrvantaOnlineSettingsHoldOpen", this,
                       [this](const OrvantaNotification& note) { holds << note.userInfo.value("hold").toBool(); });
    center.addObserver("OrvantaAlbumSwitchRequested", this,
                       [this](const OrvantaNotification& note) { switches << note.userInfo; });
    return c;
  }
  std::vector<OrvantaAlbumRow*> rows(OrvantaOnlineController& c) {
    std::vector<OrvantaAlbumRow*> out;
    if (!c._albumRowsHost) return out;
    // Rows may sit directly on the host or deeper inside a scroller, hence the recursive search.
    // Rows that were explicitly hidden are skipped.
    for (auto* r : c._albumRowsHost->findChildren<OrvantaAlbumRow*>())
      if (!r->testAttribute(Qt::WA_WState_Hidden) || r->isVisibleTo(c._albumRowsHost)) out.push_back(r);
    // Child order need not be screen order. Positions are compared in window coordinates, so rows
    // with different parents still sort from top to bottom.
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
    return out;
  }
  void settleRows() {
    // A widget released with deleteLater remains a child until this event is delivered, and a
    // search for rows would still find it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
  }

  QWidget* pane = nullptr;
  QList<bool> holds;
  QList<QVariantMap> switches;
};

TEST_F(AlbumPicker, NoAlbums) {
  auto& c = withAlbums(0);
  EXPECT_EQ(c._albumButton->text(), "No albums");
  EXPECT_FALSE(c._albumButton->isEnabled());
  // Called directly, since a disabled button would swallow a real click; this way the handler's
  // own refusal is tested.
  c.albumButtonClicked();
  EXPECT_FALSE(c._albumWindow) << "the list cannot open";
}

TEST_F(AlbumPicker, SizesAndTheSearchField) {
  struct Case {
    int albums;
    int rowArea;
    bool search;
    bool scroller;
  };
  // A row is 30 high and the area adds 12: one album gives 42 and seven give 222, which is the
  // cap. Eight need a scroller, and nine also bring the search field with its 36, making the
  // window 258 high.
  for (const Case& k : {Case{1, 42, false, false}, Case{7, 222, false, false}, Case{8, 222, false, true},
                        Case{9, 222, true, true}}) {
    auto& c = withAlbums(k.albums, "100");
    c.albumButtonClicked();
    ASSERT_TRUE(c._albumWindow) << k.albums;
    EXPECT_EQ(c._albumRowsHost->height(), k.rowArea) << k.albums;
    EXPECT_EQ(c._albumWindow->height(), k.rowArea + (k.search ? 36 : 0)) << k.albums;
    EXPECT_EQ(c._albumWindow->width(), c._albumButton->width());
    EXPECT_EQ(bool(c._albumSearchField), k.search) << k.albums;
    EXPECT_EQ(c._albumRowsHost->findChild<QScrollArea*>() != nullptr, k.scroller) << k.albums;
    if (k.search) {
      EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == c._albumSearchField; }, 2000))
          << "typing filters at once; active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
      EXPECT_EQ(c._albumSearchField->placeholderText(), "Search albums…");
    }
    EXPECT_EQ(c._albumButton->text(), "Album 0 [owner]  ▴");
    // Opening asks the settings to stay open and closing releases them, one notification each.
    EXPECT_EQ(holds, QList<bool>{true});
    c.albumButtonClicked();
    EXPECT_FALSE(c._albumWindow);
    EXPECT_EQ(holds, (QList<bool>{true, false}));
    EXPECT_EQ(c._albumButton->text(), "Album 0 [owner]  ▾");
    // The rest of the loop undoes what `withAlbums` set up. The controller goes before the pane it
    // is embedded in, and without removing the observers the next round would record each hold
    // twice.
    controller.reset();
    delete pane;
    pane = nullptr;
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    holds.clear();
    secrets->remove("com.orvanta.tether", "online-credentials-prod", nullptr);
  }
}

TEST_F(AlbumPicker, TenFilteredToSevenFillTheAreaFromItsTop) {
  auto& c = withAlbums(10, "100");
  c.albumButtonClicked();
  // Opening asks the service again; its answer would put back the rows removed below.
  ASSERT_TRUE(waitUntil([&] { return !c._accountFetchInFlight; }));
  ASSERT_TRUE(c._albumSearchField);
  // Matches the five owners. The filter is typed into the field here, whereas later steps set
  // `_albumFilter` and rebuild by hand.
  QTest::keyClicks(c._albumSearchField, "  OWNER ");  // blanks around the role, any letter case
  settleRows();
  auto r = rows(c);
  ASSERT_EQ(r.size(), 5u);
  c._albumSearchField->clear();
  QTest::keyClicks(c._albumSearchField, "album ");
  settleRows();
  c._albumFilter = "Album";  // 10 rows: scroller
  c.rebuildAlbumRows();
  settleRows();
  EXPECT_TRUE(c._albumRowsHost->findChild<QScrollArea*>());
  if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
    c._albumFilter = "";
    c.rebuildAlbumRows();
    settleRows();
    c._albumWindow->grab().save(QStringLiteral("%1/online-album-list.png").arg(dir));
  }
  // Shortens the controller's own list from ten to seven, the largest number that fits without a
  // scroller.
  c._albums->removeLast();
  c._albums->removeLast();
  c._albums->removeLast();
  c._albumFilter = "";
  c.rebuildAlbumRows();
  settleRows();
  EXPECT_FALSE(c._albumRowsHost->findChild<QScrollArea*>()) << "7 rows: no scroller";
  r = rows(c);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0]->y(), 6) << "from the top of the 222 pt area";
  // The last row starts at 186 and ends at 216, which leaves the same 6 below it as above the
  // first.
  EXPECT_EQ(r[6]->y(), 6 + 6 * 30);
  EXPECT_EQ(r[0]->x(), 4);
  EXPECT_EQ(r[0]->width(), c._albumRowsHost->width() - 8);
  EXPECT_EQ(r[0]->height(), 30);
}

TEST_F(AlbumPicker, Filters) {
  auto& c = withAlbums(3);
  struct Case {
    QString filter;
    std::vector<int> result;
  };
  // The filter is looked for in name and role joined by a blank, so "1 editor" finds "Album 1
  // editor" across the two. Spaces and tabs around it are trimmed, but a line break is not, so
  // "\nowner" finds nothing.
  const std::vector<Case> cases = {{"", {0, 1, 2}},       {"   ", {0, 1, 2}},   {"\tOWNER ", {0, 2}},
                                   {"album 1", {1}},      {"1 editor", {1}},   {"nothing", {}},
                                   {"\nowner", {}}};
  for (const auto& k : cases) {
    c._albumFilter = k.filter;
    EXPECT_EQ(c.filteredAlbumIndexes(), k.result) << k.filter.toStdString();
  }
  c.albumButtonClicked();
  ASSERT_TRUE(waitUntil([&] { return !c._accountFetchInFlight; }));  // the list's own refresh rebuilds the rows
  c._albumFilter = "nothing";
  c.rebuildAlbumRows();
  settleRows();
  // Direct children only, so that labels belonging to rows would not be counted; the message is
  // placed on the host itself.
  auto labels = c._albumRowsHost->findChildren<OrvantaLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels[0]->text(), "No matching albums");
}

TEST_F(AlbumPicker, ANumericIdAndItsTextAreTheSameAlbum) {
  // The service sends the id as a number while the preference holds text, and the two must still
  // match. The second album has no role on purpose.
  media.setAlbums(Json::array({{{"id", 41}, {"name", "Other"}, {"role", "owner"}}, {{"id", 42}, {"name", "Gala"}}}));
  storeSignIn("tok-1", int64_t(clock.wallNow() + 3600));
  prefs().setString("OrvantaMediaAlbumId", "42");
  auto& c = startController();
  ASSERT_TRUE(waitUntil([&] { return c._albums.has_value(); }));
  EXPECT_EQ(c._selectedAlbumId, "42");
  pane = new QWidget;
  pane->resize(556, 442);
  pane->show();
  c.embedSettingsInPane(pane);
  EXPECT_EQ(c._albumButton->text(), "Gala [?]  ▾") << "a missing role shows ?";
  c.albumButtonClicked();
  auto r = rows(c);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_FALSE(r[0]->selectedRow());
  EXPECT_TRUE(r[1]->selectedRow());
  EXPECT_EQ(r[1]->checkLabel()->text(), "✓");
  EXPECT_EQ(r[1]->roleLabel()->text(), "?");
  EXPECT_EQ(r[1]->toolTip(), "Gala — ?");
  EXPECT_EQ(r[1]->nameLabel()->font().weight(), QFont::DemiBold);
  EXPECT_EQ(r[0]->nameLabel()->font().weight(), QFont::Normal);
  // Row 0 is hovered but not current and row 1 is current but not hovered, so the two background
  // strengths can be told apart. The tolerance leaves room for the rounding of colour values.
  r[0]->setHovered(true);
  EXPECT_NEAR(OrvantaLayer::of(r[0])->background.color().alphaF(), 0.12, 0.01);
  EXPECT_NEAR(OrvantaLayer::of(r[1])->background.color().alphaF(), 0.08, 0.01);
}

TEST_F(AlbumPicker, NearTheBottomOfTheScreenTheListOpensAboveTheButton) {
  auto& c = withAlbums(3);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  c.albumButtonClicked();
  QRect button(c._albumButton->mapToGlobal(QPoint()), c._albumButton->size());
  // QRect's bottom() is the last row of pixels inside the rectangle, so 1 is added to reach the
  // edge before the gap is counted.
  EXPECT_EQ(c._albumWindow->geometry().top(), button.bottom() + 1 + 4) << "below, with a 4 pt gap";
  c.closeAlbumList();
  // Leaves 280 points between the top of the pane and the foot of the screen, too little for the
  // list to open below the button.
  pane->move(pane->x(), screen.bottom() - 280);
  settle();
  c.albumButtonClicked();
  button = QRect(c._albumButton->mapToGlobal(QPoint()), c._albumButton->size());
  EXPECT_EQ(c._albumWindow->geometry().bottom() + 1, button.top() - 4) << "above the button";
}

TEST_F(AlbumPicker, ClicksOutsideCloseTheListAndTheButtonClosesItOnce) {
  auto& c = withAlbums(3);
  c.albumButtonClicked();
  ASSERT_TRUE(c._albumWindow);
  // A press on the button is also a click outside the list. If both closed and toggled, the list
  // would come back and `holds` would have a third entry.
  QTest::mouseClick(c._albumButton, Qt::LeftButton);
  EXPECT_FALSE(c._albumWindow) << "closed once, not reopened";
  EXPECT_EQ(holds, (QList<bool>{true, false}));
  c.albumButtonClicked();
  QTest::mouseClick(c._paneTitle, Qt::LeftButton);  // elsewhere
  EXPECT_FALSE(c._albumWindow);
  c.albumButtonClicked();
  auto r = rows(c);
  // Only the press is sent. Closing the list at this point would take the row away before the
  // release could pick it.
  QTest::mousePress(r[1], Qt::LeftButton);  // inside the list: stays open until the release picks
  EXPECT_TRUE(c._albumWindow);
}

TEST_F(AlbumPicker, Picking) {
  auto& c = withAlbums(3);
  ASSERT_EQ(c._selectedAlbumId, "100") << "the album question picked the first";
  // The current one: closes, nothing else.
  c.albumButtonClicked();
  rows(c)[0]->click();
  EXPECT_FALSE(c._albumWindow);
  EXPECT_TRUE(switches.isEmpty());
  // Another one while one is current: a switch request, the current album stays.
  c.albumButtonClicked();
  // Picking only asks for the switch; whoever answers the notification carries it out, so
  // `_selectedAlbumId` must not have moved yet.
  rows(c)[2]->click();
  ASSERT_EQ(switches.size(), 1);
  EXPECT_EQ(switches[0].value("id").toString(), "102");
  EXPECT_EQ(switches[0].value("name").toString(), "Album 2");
  EXPECT_EQ(c._selectedAlbumId, "100");
  // None current: taken, written to the preferences.
  c.deselectAlbum();
  EXPECT_EQ(c._selectedAlbumId, "");
  EXPECT_FALSE(prefs().hasStoredValue("OrvantaMediaAlbumId"));
  EXPECT_NE(fieldLog().find("[Orvanta][SHOOT] album 100 deselected: the shoot on screen is on this Mac only"),
            std::string::npos);
  // Counts the status posts, as even a plain refresh would add one; deselecting with no album
  // selected has to return before that.
  const int posts = statuses.size();
  c.deselectAlbum();
  EXPECT_EQ(statuses.size(), posts) << "nothing, not even a refresh";
  c.albumButtonClicked();
  EXPECT_EQ(c._albumButton->text(), "Choose an album  ▴");
  // With nothing to switch away from, the pick takes effect at once and `switches` stays at the
  // one earlier request.
  rows(c)[1]->click();
  EXPECT_EQ(c._selectedAlbumId, "101");
  EXPECT_EQ(prefs().stringForKey("OrvantaMediaAlbumId"), "101");
  EXPECT_EQ(switches.size(), 1);
  // The current album again through selectAlbumAtIndex: only a refresh.
  const int before = statuses.size();
  c.selectAlbumAtIndex(1);
  EXPECT_EQ(statuses.size(), before + 1);
  c.selectAlbumAtIndex(9);  // outside the list: nothing at all
  EXPECT_EQ(statuses.size(), before + 1);
}

TEST_F(AlbumPicker, AListThatShrinksMakesAStalePickDoNothing) {
  auto& c = withAlbums(3, "100");
  c.albumButtonClicked();
  // Taken while three rows exist. No events run before the click, so the row still stands for
  // index 2 although the list now ends at 1.
  OrvantaAlbumRow* last = rows(c)[2];
  c._albums->removeLast();  // the list shrank while the picker was open
  last->click();
  EXPECT_FALSE(c._albumWindow);
  EXPECT_TRUE(switches.isEmpty());
  EXPECT_EQ(c._selectedAlbumId, "100");
}

TEST_F(AlbumPicker, TheButtonSaysWhyNoAlbumCanBeChosen) {
  auto& c = withAlbums(2, "100");
  // The state is set directly and only the button is updated. The reason wins over two albums that
  // could otherwise be chosen, and it has to be cleared before the signed-out text can appear.
  c._albumsBlockedReason = "Ask the studio owner.";
  c.updateAlbumButton();
  EXPECT_EQ(c._albumButton->text(), "Not enabled for Orvanta Tether");
  EXPECT_EQ(c._albumButton->toolTip(), "Ask the studio owner.");
  EXPECT_FALSE(c._albumButton->isEnabled());
  c._albumsBlockedReason.reset();
  c._signedIn = false;
  c.updateAlbumButton();
  EXPECT_EQ(c._albumButton->text(), "Sign in first");
}

}  // namespace
