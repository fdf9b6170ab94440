// Update images made at run time with keys made at run time: a good one passes
// and is staged beside the running app; every bad one fails with its text and
// leaves nothing behind but the image itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "sandbox_home.h"
#include "update/core/image.h"
#include "update/core/seal.h"
#include "update/core/tree.h"
#include "update/core/verify.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace orvanta::update;
using orvanta::test::AppSpec;
using orvanta::test::TarEntry;
using ::testing::HasSubstr;

namespace {

// Holds a running 7.4 app in base/Applications and a separate temporary folder, so leftovers can
// be looked for in both places. The maker key signs the good images, and its public half is the
// key the verifier accepts.
class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    base = orvanta::test::makeTempDir("verify");
    maker = SigningKey::generate();
    tmp = base + "/tmp";
    fs::create_directories(tmp);
    running = orvanta::test::makeApp(base + "/Applications", AppSpec{.version = "7.4"});
    env.key = maker.publicKey();
    env.tempDir = tmp;
    // Deletes for real as well as recording, so a trashed copy does not show up as a leftover and
    // tests can still see what was sent here.
    env.trash = [this](const std::string& p) {
      trashed.push_back(p);
      return orvanta::update::removeTree(p);
    };
    env.log = [this](const std::string& line) { log += line + "\n"; };
  }

  // Each app is built in its own numbered folder, so files of one spec cannot mix into the next.
  // The image name is the same by default, so an image should be used before the next one is made.
  std::string image(const AppSpec& spec, const SigningKey& key, const std::string& name = "x.dmg") {
    const std::string src = base + "/src-" + std::to_string(++made);
    const std::string app = orvanta::test::makeApp(src, spec);
    const std::string out = base + "/" + name;
    EXPECT_TRUE(orvanta::test::packApp(app, key, out));
    return out;
  }
  std::string image(const AppSpec& spec) { return image(spec, maker); }

  VerifyRequest request(const std::string& path, bool inPlace = true) {
    VerifyRequest r;
    r.imagePath = path;
    r.version = "7.5";
    r.bundleId = "com.orvanta.tether";
    r.environment = "prod";
    r.appName = "Orvanta Tether.app";
    // Without appPath the request takes the route that checks the image but stages nothing.
    if (inPlace) r.appPath = running;
    return r;
  }

  // Nothing is left in the temporary folder or beside the running app.
  void expectNothingLeft() {
    EXPECT_TRUE(orvanta::test::treeBelow(tmp).empty()) << ::testing::PrintToString(orvanta::test::treeBelow(tmp));
    EXPECT_EQ(orvanta::test::treeBelow(base + "/Applications").front(), "Orvanta Tether.app/");
    // The iterator lists hidden names as well, so a staging folder left beside the app would be
    // found.
    for (const auto& e : fs::directory_iterator(base + "/Applications"))
      EXPECT_EQ(e.path().filename(), "Orvanta Tether.app");
  }

  std::string base, tmp, running, log;
  SigningKey maker;
  VerifyEnv env;
  std::vector<std::string> trashed;
  int made = 0;
};

}  // namespace

TEST_F(Verify, AGoodImagePassesAndIsStagedBesideTheApp) {
  const auto r = verifyUpdate(request(image({})), env);
  ASSERT_EQ(r.failure, std::nullopt) << log;
  ASSERT_TRUE(r.staged);
  // The app sits two levels below Applications, inside a staging folder of its own. Being beside
  // the running app, it can later be moved into place by renames.
  EXPECT_EQ(fs::path(*r.staged).parent_path().parent_path(), base + "/Applications");
  EXPECT_EQ(fs::path(*r.staged).filename(), "Orvanta Tether.app");
  // The seal is checked again on the copy. The symbolic link and the 0755 mode below show that the
  // copy kept more than file contents.
  EXPECT_EQ(sealMismatch(*r.staged, "com.orvanta.tether", maker.publicKey()), std::nullopt);
  EXPECT_EQ(fs::read_symlink(*r.staged + "/lib/liborvanta.so"), "liborvanta.so.1");
  EXPECT_TRUE(fs::status(*r.staged + "/bin/orvanta-tether").permissions() == fs::perms(0755));
  EXPECT_TRUE(orvanta::test::treeBelow(tmp).empty());
  // The staged copy is the result and stays. Only the temporary folder is emptied.
  EXPECT_TRUE(trashed.empty());
}

TEST_F(Verify, AVersionWrittenOtherwiseButEqualPasses) {
  // Versions are compared by value and not as text, so 7.5.0 satisfies a request for 7.5.
  const auto r = verifyUpdate(request(image({.version = "7.5.0"})), env);
  EXPECT_EQ(r.failure, std::nullopt) << log;
}

TEST_F(Verify, TheOpenTheImageRouteStopsBeforeStaging) {
  const auto r = verifyUpdate(request(image({}), false), env);
  EXPECT_EQ(r.failure, std::nullopt) << log;
  EXPECT_EQ(r.staged, std::nullopt);
  expectNothingLeft();
}

TEST_F(Verify, BadImagesFailWithTheirText) {
  const std::string notSigned = "The download is not signed by Orvanta, Inc.";
  struct Case {
    std::string what;
    std::function<std::string()> make;
    std::string failure;
  } cases[] = {
      {"another key", [&] { return image({}, SigningKey::generate()); }, notSigned},
      {"one flipped byte",
       [&] {
         const std::string p = image({});
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(-100, std::ios::end);
         char c = 0;
         f.read(&c, 1);
         // The read moved the position on by one. Without seeking back, the next byte would be
         // overwritten instead, and a file stream needs a seek between reading and writing in any
         // case.
         f.seekp(-100, std::ios::end);
         // Flipping a bit always gives a different byte, whereas writing a fixed value might match
         // what was there.
         c = static_cast<char>(c ^ 0x01);
         f.write(&c, 1);
         return p;
       },
       notSigned},
      {"a truncated image",
       [&] {
         const std::string p = image({});
         fs::resize_file(p, fs::file_size(p) - 10);
         return p;
       },
       notSigned},
      {"only a header",
       [&] {
         const std::string p = base + "/short.dmg";
         orvanta::test::writeText(p, "OTUPD1\n");
         return p;
       },
       notSigned},
      {"another app name", [&] { return image({.name = "Orvanta Tether UAT.app"}); },
       "The download does not hold Orvanta Tether.app. It may be the other environment's build."},
      {"another bundle id", [&] { return image({.identifier = std::string("com.example.other")}); },
       "The download is a different app (com.example.other), not com.orvanta.tether."},
      {"no bundle id", [&] { return image({.identifier = std::nullopt}); },
       "The download is a different app (no bundle id), not com.orvanta.tether."},
      {"no environment", [&] { return image({.environment = std::nullopt}); },
       "The download was built for an unknown environment, not prod."},
      {"another environment", [&] { return image({.environment = std::string("uat")}); },
       "The download was built for uat environment, not prod."},
      {"another version", [&] { return image({.version = std::string("7.5.1")}); },
       "The download is version 7.5.1, not 7.5."},
      {"a file changed after sealing",
       [&] {
         const std::string app = orvanta::test::makeApp(base + "/changed", {});
         std::string why;
         EXPECT_TRUE(sealApp(app, "com.orvanta.tether", maker, &why));
         // Changed after the seal and before the image is written. The image's own signature
         // therefore covers the changed file and is good, and only the seal can catch it.
         orvanta::test::writeText(app + "/share/orvanta-tether/legal/EULA.md", "# Changed\n");
         EXPECT_TRUE(writeImage(app, base + "/changed.dmg", maker, &why));
         return base + "/changed.dmg";
       },
       "The app in the download is not signed by Orvanta, Inc. as com.orvanta.tether."},
      {"a file added after sealing",
       [&] {
         const std::string app = orvanta::test::makeApp(base + "/added", {});
         std::string why;
         EXPECT_TRUE(sealApp(app, "com.orvanta.tether", maker, &why));
         // A file the seal does not list fails the app just as a changed one does.
         orvanta::test::writeText(app + "/bin/extra", "x");
         EXPECT_TRUE(writeImage(app, base + "/added.dmg", maker, &why));
         return base + "/added.dmg";
       },
       "The app in the download is not signed by Orvanta, Inc. as com.orvanta.tether."},
      {"a seal for another identifier",
       [&] {
         const std::string app = orvanta::test::makeApp(base + "/otherid", {});
         std::string why;
         // Info.plist still holds the expected id, so the comparison of its values passes and the
         // identifier in the seal is what differs.
         EXPECT_TRUE(sealApp(app, "com.example.other", maker, &why));
         EXPECT_TRUE(writeImage(app, base + "/otherid.dmg", maker, &why));
         return base + "/otherid.dmg";
       },
       "The app in the download is not signed by Orvanta, Inc. as com.orvanta.tether."},
      {"a seal by another key",
       [&] {
         const std::string app = orvanta::test::makeApp(base + "/otherkey", {});
         std::string why;
         // The image is signed with the right key and the app inside with another. Both signatures
         // have to be from the accepted key.
         EXPECT_TRUE(sealApp(app, "com.orvanta.tether", SigningKey::generate(), &why));
         EXPECT_TRUE(writeImage(app, base + "/otherkey.dmg", maker, &why));
         return base + "/otherkey.dmg";
       },
       "The app in the download is not signed by Orvanta, Inc. as com.orvanta.tether."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    trashed.clear();
    // The image is made here and not in the table, so each case is built just before it is
    // checked.
    const auto r = verifyUpdate(request(c.make()), env);
    EXPECT_EQ(r.failure, c.failure) << log;
    EXPECT_EQ(r.staged, std::nullopt);
    // These failures all come before staging, so there is no copy to throw away.
    EXPECT_TRUE(trashed.empty());
    expectNothingLeft();
  }
}

// The images are signed with the accepted key, so they get past the signature and are refused by
// the unpacking itself.
TEST_F(Verify, UnsafeArchivesAreRefusedBeforeAnythingLeavesTheFolder) {
  const std::string app = "Orvanta Tether.app";
  const std::string outside = base + "/outside";
  fs::create_directories(outside);
  // An entry is a name, a type letter, a mode, the contents and a link target. "Contents/up" leads
  // up through Contents and the app to a name beside it, and "a/../../.." first goes down one and
  // then climbs out as well. The link "d" points at the app itself, yet writing a file through it
  // is still refused. The modes 04755, 02755 and 01777 carry the setuid, setgid and sticky bits.
  std::vector<std::pair<std::string, std::vector<TarEntry>>> cases = {
      {"../x", {{app + "/", 'd', 0755}, {"../x", 'f', 0644, "escaped"}}},
      {"/x", {{"/" + outside.substr(1) + "/abs", 'f', 0644, "escaped"}}},
      {"inner ..", {{app + "/a/../../x", 'f', 0644, "escaped"}}},
      {"link to /etc", {{app + "/", 'd', 0755}, {app + "/etc", 'l', 0777, "", "/etc"}}},
      {"link out", {{app + "/", 'd', 0755}, {app + "/Contents/up", 'l', 0777, "", "../../x"}}},
      {"link climbing after a name", {{app + "/", 'd', 0755}, {app + "/Contents/l", 'l', 0777, "", "a/../../.."}}},
      {"top-level link", {{"Applications", 'l', 0777, "", "/Applications"}}},
      {"through a link",
       {{app + "/", 'd', 0755}, {app + "/d", 'l', 0777, "", "."}, {app + "/d/x", 'f', 0644, "through"}}},
      {"hard link", {{app + "/", 'd', 0755}, {app + "/a", 'f', 0644, "a"}, {app + "/b", 'h', 0644, "", app + "/a"}}},
      {"device", {{app + "/", 'd', 0755}, {app + "/null", 'c', 0666}}},
      {"FIFO", {{app + "/", 'd', 0755}, {app + "/fifo", 'p', 0644}}},
      {"setuid", {{app + "/", 'd', 0755}, {app + "/bin", 'f', 04755, "x"}}},
      {"setgid folder", {{app + "/", 'd', 02755}}},
      {"sticky", {{app + "/", 'd', 01777}}},
      {"a duplicate file", {{app + "/a", 'f', 0644, "1"}, {app + "/a", 'f', 0644, "2"}}},
  };
  for (const auto& [what, entries] : cases) {
    SCOPED_TRACE(what);
    // Cleared so that the line looked for below must come from this case.
    log.clear();
    const std::string p = base + "/bad.dmg";
    ASSERT_TRUE(writeImageWithPayload(orvanta::test::tarPayload(entries), p, maker));
    const auto r = verifyUpdate(request(p), env);
    EXPECT_EQ(r.failure, "The download could not be opened.");
    EXPECT_THAT(log, HasSubstr("refused while unpacking"));
    expectNothingLeft();
    // The absolute name pointed in here, outside the folders that expectNothingLeft looks at.
    EXPECT_TRUE(orvanta::test::treeBelow(outside).empty());
    EXPECT_FALSE(fs::exists(base + "/x"));
  }
}

TEST_F(Verify, SizeAndCountLimitsAndAPlainTar) {
  const std::string app = "Orvanta Tether.app";
  const std::string p = base + "/big.dmg";
  // Each file of 600 bytes fits alone. Together they make 1,200, so the limit holds for the whole
  // archive and not for one entry.
  env.limits.maxBytes = 1000;
  ASSERT_TRUE(writeImageWithPayload(
      orvanta::test::tarPayload({{app + "/", 'd', 0755}, {app + "/a", 'f', 0644, std::string(600, 'a')},
                                 {app + "/b", 'f', 0644, std::string(600, 'b')}}),
      p, maker));
  EXPECT_EQ(verifyUpdate(request(p), env).failure, "The download could not be opened.");
  EXPECT_THAT(log, HasSubstr("more than 1000 bytes"));
  expectNothingLeft();

  // Back to the defaults first, so that the byte limit cannot be what refuses the next image.
  env.limits = {};
  // The folder counts as an entry too: with a, b and c there are four.
  env.limits.maxEntries = 3;
  ASSERT_TRUE(writeImageWithPayload(orvanta::test::tarPayload({{app + "/", 'd', 0755},
                                                               {app + "/a", 'f', 0644, "a"},
                                                               {app + "/b", 'f', 0644, "b"},
                                                               {app + "/c", 'f', 0644, "c"}}),
                                    p, maker));
  EXPECT_EQ(verifyUpdate(request(p), env).failure, "The download could not be opened.");
  EXPECT_THAT(log, HasSubstr("more than 3 entries"));
  expectNothingLeft();

  env.limits = {};
  // The last argument leaves the payload as a plain tar without gzip, which is refused although
  // its one entry is harmless.
  ASSERT_TRUE(writeImageWithPayload(orvanta::test::tarPayload({{app + "/", 'd', 0755}}, false), p, maker));
  EXPECT_EQ(verifyUpdate(request(p), env).failure, "The download could not be opened.");
  EXPECT_THAT(log, HasSubstr("not gzip"));
  expectNothingLeft();
}

// Uses ImageFile directly, because verifyUpdate clears its temporary folder and would hide whether
// the file had been created.
TEST_F(Verify, AnEntryLargerThanWhatIsLeftIsRefusedBeforeItsBytes) {
  ImageFile img;
  const std::string p = base + "/announced.dmg";
  ASSERT_TRUE(writeImageWithPayload(
      orvanta::test::tarPayload({{"Orvanta Tether.app/big", 'f', 0644, std::string(5000, 'b')}}), p, maker));
  ASSERT_TRUE(img.open(p));
  ASSERT_TRUE(img.signedBy(maker.publicKey()));
  const std::string into = orvanta::test::makeTempDir("into");
  std::string why;
  EXPECT_FALSE(img.extractTo(into, {.maxBytes = 1000}, &why));
  EXPECT_THAT(why, HasSubstr("more than 1000 bytes"));
  // The entry gives its size as 5,000 before its data. It is refused on that figure, so not even a
  // file cut short appears.
  EXPECT_FALSE(fs::exists(into + "/Orvanta Tether.app/big"));
}

TEST_F(Verify, SparseFilesCountAtTheirFullSize) {
  // Two files of 600 bytes each that carry 10 bytes of data: 1,200 bytes once
  // unpacked, past a limit of 1,000.
  ImageFile img;
  const std::string p = base + "/sparse.dmg";
  const std::string app = "Orvanta Tether.app";
  // The pairs are offset and length of the stored data: 10 bytes at 0, then an empty piece at 600
  // that marks the file's end. Counting stored bytes would give 20 for both files and let them
  // pass.
  ASSERT_TRUE(writeImageWithPayload(
      orvanta::test::tarPayload({{app + "/", 'd', 0755},
                                 {app + "/a", 'f', 0644, "0123456789", "", 600, {{0, 10}, {600, 0}}},
                                 {app + "/b", 'f', 0644, "0123456789", "", 600, {{0, 10}, {600, 0}}}}),
      p, maker));
  ASSERT_TRUE(img.open(p));
  const std::string into = orvanta::test::makeTempDir("into");
  std::string why;
  EXPECT_FALSE(img.extractTo(into, {.maxBytes = 1000}, &why));
  EXPECT_THAT(why, HasSubstr("more than 1000 bytes"));
  // The first file takes 600 of the 1,000 bytes, and the second, needing 600 where 400 are left,
  // is refused before it is created.
  EXPECT_FALSE(fs::exists(into + "/" + app + "/b"));

  // Within the limit they unpack whole, holes and all.
  const std::string roomy = orvanta::test::makeTempDir("roomy");
  // Exactly 1,200 bytes is accepted, so the limit itself is still allowed.
  ASSERT_TRUE(img.extractTo(roomy, {.maxBytes = 1200}, &why)) << why;
  EXPECT_EQ(fs::file_size(roomy + "/" + app + "/b"), 600u);
}

TEST_F(Verify, AStagedCopyThatDoesNotCheckOutGoesToTheTrash) {
  // The unpacked app changes between its check and its copy.
  env.beforeStaging = [](const std::string& app) {
    std::ofstream(app + "/share/orvanta-tether/late", std::ios::trunc) << "x";
  };
  const auto r = verifyUpdate(request(image({})), env);
  EXPECT_EQ(r.failure, "The copied app did not check out.");
  EXPECT_THAT(log, HasSubstr("late is not in the seal"));
  // The copy is handed to the trash function and not just deleted. The path shows it was the
  // staged app below Applications, and the check that follows shows that its staging folder is
  // gone as well.
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(fs::path(trashed[0]).filename(), "Orvanta Tether.app");
  EXPECT_EQ(fs::path(trashed[0]).parent_path().parent_path(), base + "/Applications");
  expectNothingLeft();
}

TEST_F(Verify, NoStagingFolderBesideTheApp) {
  auto rq = request(image({}));
  // The parent folder does not exist. The image itself is good, so the failure comes from creating
  // the staging folder, and the log gives the system's reason while the user's text stays general.
  rq.appPath = base + "/gone/Orvanta Tether.app";
  const auto r = verifyUpdate(rq, env);
  EXPECT_EQ(r.failure, "The new version could not be copied next to this one.");
  EXPECT_THAT(log, HasSubstr("no staging folder beside " + *rq.appPath + ": No such file or directory"));
  // The unpacked app is cleared from the temporary folder on this path too.
  expectNothingLeft();
}
