// Uploads cut off by a kill. The station stops at some moment of an upload's
// road: the service took its finalize and the answer never came back, or
// the service did not store it at all; nothing the run held in memory is
// recorded. The next run finds in the gallery what is there already and
// sends only what is not: one image per photo, none missing. Against the
// Orvanta Media double on a manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "engine_fixture.h"
#include "media_double.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;
using orvanta::test::sha256_hex;

namespace {

// The double numbers galleries from 101: Anna's is the first.
const std::string kUploads = "/api/v1/galleries/101/uploads/";

class KilledUploads : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Full waits: a loaded machine must not turn a slow answer into none.
    orvanta::test::pointHttpAt(media, 1.0);
  }

  // Every request to the path from now on is taken and not answered (libcurl
  // sends a request again once when a kept-alive connection drops it).
  void unanswered(const std::string& method, const std::string& path) {
    MediaFault f = MediaFault::dropped(method, path);
    f.count = 0;
    media.scriptFault(f);
  }
  // The engine holds every photo of the run parked for a finalize that
  // failed once more, and waits on the manual clock to ask again.
  bool parkedAndWaiting(size_t photos) {
    bool yes = false;
    onQueue([&] {
      yes = engine->_finalizeWait.size() == photos && !engine->_finalizeInFlight && engine->_finalizeFailures >= 1 &&
            engine->_inFlightUploads == 0;
    });
    return yes;
  }
  // Ends the run as a kill does: what it held in memory is never recorded.
  void kill() {
    controller.reset();
    engine = nullptr;
  }
  int requestsEndingIn(const std::string& tail) {
    int n = 0;
    for (const auto& r : media.requests())
      n += r.path.size() >= tail.size() && r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0;
    return n;
  }
  // Anna's images by file name.
  std::map<std::string, std::vector<int64_t>> annasImages() {
    std::map<std::string, std::vector<int64_t>> out;
    for (const auto& g : media.galleries())
      if (g.name == "Anna")
        for (const auto& im : g.images) out[im.filename].push_back(im.id);
    return out;
  }
};

// How a round's first run ends.
enum class Cut {
  FinalizeTaken,       // the service stored the photo; its answer was lost
  BatchFinalizeTaken,  // the same for a finalize batch
  FinalizeRefused,     // the service answered 500: nothing stored
  BytesUnderWay,       // killed while the bytes travel: presigned, never finalized
  FinalizeTakenNoLock, // stored, and the next run waits out the lease (no station lock)
};

TEST_F(KilledUploads, TwentyRoundsOfKillsLeaveOneImagePerPhotoAndNoneMissing) {
  const Cut cuts[] = {Cut::FinalizeTaken, Cut::BatchFinalizeTaken, Cut::FinalizeRefused, Cut::BytesUnderWay,
                      Cut::FinalizeTakenNoLock};
  int number = 0;
  for (int round = 0; round < 20; ++round) {
    const Cut cut = cuts[round % 5];
    SCOPED_TRACE("round " + std::to_string(round) + ", cut " + std::to_string(static_cast<int>(cut)));
    if (controller) kill();
    const bool batched = cut == Cut::BatchFinalizeTaken;
    media.setVersion(batched ? nlohmann::json{{"capabilities", {{"upload_batch", true}}}} : nlohmann::json::object());
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Anna/Anna_%04d.JPG", ++number);
      paths.push_back(photo(name, std::string(1000 + number, char('a' + number % 26))));
    }
    media.clearRequests();
    switch (cut) {
      case Cut::FinalizeTaken:
      case Cut::FinalizeTakenNoLock:
        unanswered("POST", kUploads + "finalize");
        break;
      case Cut::BatchFinalizeTaken:
        unanswered("POST", kUploads + "finalize-batch");
        break;
      case Cut::FinalizeRefused: {
        MediaFault f = MediaFault::answer("POST", kUploads + "finalize", 500, "{}", 0);
        media.scriptFault(f);
        break;
      }
      case Cut::BytesUnderWay: {
        MediaFault f;
        f.method = "PUT";
        f.path = "/storage/*";
        f.stall = true;
        f.count = 0;
        media.scriptFault(f);
        break;
      }
    }

    // The first run: launched as the application is, stopped at the cut.
    holdsStationLock = true;
    auto& first = startEngine();
    if (batched) ASSERT_TRUE(waitUntil([&] { return first._batchOffered.load() == 1; }));
    tick();
    if (cut == Cut::BytesUnderWay)
      ASSERT_TRUE(waitUntil([&] { return count("PUT", "/storage/*") >= 2; })) << queueDump();
    else
      ASSERT_TRUE(waitUntil([&] { return parkedAndWaiting(paths.size()); })) << queueDump();
    const auto stored = annasImages();
    for (const auto& p : paths) {
      const std::string file = p.substr(p.rfind('/') + 1);
      const bool taken = cut == Cut::FinalizeTaken || cut == Cut::BatchFinalizeTaken || cut == Cut::FinalizeTakenNoLock;
      EXPECT_EQ(stored.count(file), taken ? 1u : 0u) << file;
      EXPECT_EQ(row(p).state, "uploading") << file;
    }
    kill();
    media.clearFaults();
    media.clearRequests();

    // The next run.
    holdsStationLock = cut != Cut::FinalizeTakenNoLock;
    startEngine();
    if (holdsStationLock) {
      ASSERT_TRUE(uploadAll()) << queueDump();
    } else {
      // The leases run out (300 s after the last renewal) and are reclaimed 300 s later.
      ASSERT_TRUE(stepUntil([&] { return allComplete(); }, 60, 12)) << queueDump();
    }
    const bool adopted = cut != Cut::FinalizeRefused && cut != Cut::BytesUnderWay;
    EXPECT_EQ(requestsEndingIn("/presign") + requestsEndingIn("/presign-batch"), adopted ? 0 : 2)
        << "only photos the service does not hold are sent again";
  }

  // Every photo of every round is in Anna's gallery exactly once, and its
  // record names that image.
  const auto images = annasImages();
  EXPECT_EQ(images.size(), 40u);
  for (const auto& [file, ids] : images) {
    ASSERT_EQ(ids.size(), 1u) << file << " is in the gallery " << ids.size() << " times";
    EXPECT_EQ(row(target + "/Anna/" + file).remote, std::to_string(ids.front())) << file;
  }
}

// How far the killed run got with an upload.
enum class Reached { Presign, Put, FinalizeSent, FinalizeAnswered };
// What the gallery holds when the next run claims the upload again.
enum class Holds { Nothing, Ours, ForeignSameSize, ForeignOtherSize, OursAndForeign, NamesOnly };

const char* text(Reached r) {
  const char* t[] = {"presign", "PUT", "finalize sent", "finalize answered"};
  return t[static_cast<int>(r)];
}
const char* text(Holds h) {
  const char* t[] = {"nothing", "ours", "a foreign image of its name and size", "a foreign image of another size",
                     "ours and a foreign one", "ours and a foreign one, listed without sizes"};
  return t[static_cast<int>(h)];
}

// Each way the killed run can have ended, against each thing its gallery
// can hold by then (another station that numbers its photos the same way
// uploads "Zoë_0001.JPG" too): the photo ends online exactly once where the
// killed run could have made its image, at least once everywhere, and no
// other station's image is ever recorded as this photo's.
TEST_F(KilledUploads, AReclaimedUploadNeverTakesAnotherStationsImageTable) {
  const Holds rows[] = {Holds::Nothing,          Holds::Ours,           Holds::ForeignSameSize,
                        Holds::ForeignOtherSize, Holds::OursAndForeign, Holds::NamesOnly};
  const size_t n = std::size(rows);
  int64_t nextGallery = 101;  // the double numbers galleries as they are made
  for (const Reached reached : {Reached::Presign, Reached::Put, Reached::FinalizeSent, Reached::FinalizeAnswered}) {
    SCOPED_TRACE(std::string("the killed run reached its ") + text(reached));
    if (controller) kill();
    media.clearFaults();
    // One person per row, each with a gallery of its own.
    std::vector<std::string> people, paths, bytes;
    for (size_t i = 0; i < n; ++i) {
      people.push_back("Zoë " + std::to_string(static_cast<int>(reached)) + std::to_string(i));
      bytes.push_back(std::string(300006 + i, char('a' + i)));
      paths.push_back(photo(people.back() + "/" + people.back() + "_0001.JPG", bytes.back()));
    }
    const auto uploads = [&](const char* call) {
      std::vector<std::string> out;
      for (size_t i = 0; i < n; ++i) out.push_back("/api/v1/galleries/" + std::to_string(nextGallery + i) + "/uploads/" + call);
      return out;
    };
    const auto each = [&](const char* method, const char* call, MediaFault f) {
      for (const auto& path : uploads(call)) {
        f.method = method;
        f.path = path;
        f.count = 0;
        media.scriptFault(f);
      }
    };
    const auto logged = [&](const char* call) {
      int k = 0;
      for (const auto& path : uploads(call)) k += count("POST", path);
      return k;
    };
    MediaFault f;
    switch (reached) {
      case Reached::Presign:  // its target is on the way when the run ends
        f.delay = 1.5;
        each("POST", "presign", f);
        break;
      case Reached::Put:  // the bytes are stored, the answer never comes
        f.method = "PUT";
        f.path = "/storage/*";
        f.stall = true;
        f.count = 0;
        media.scriptFault(f);
        break;
      case Reached::FinalizeSent:  // the image is made, the answer is lost
        f.drop = true;
        each("POST", "finalize", f);
        break;
      case Reached::FinalizeAnswered:  // answered, the run ends before it records it
        f.delay = 1.0;
        each("POST", "finalize", f);
        break;
    }

    holdsStationLock = true;
    startEngine();
    tick();
    if (reached == Reached::Presign) {
      ASSERT_TRUE(waitUntil([&] { return logged("presign") >= int(n); })) << queueDump();
    } else if (reached == Reached::Put) {
      ASSERT_TRUE(waitUntil([&] { return count("PUT", "/storage/*") >= int(n); })) << queueDump();
    } else if (reached == Reached::FinalizeSent) {
      ASSERT_TRUE(waitUntil([&] { return parkedAndWaiting(n); })) << queueDump();
    } else {
      // The engine queue is held once every finalize is at the service, so
      // the answers reach the transfers and their outcomes are never recorded.
      ASSERT_TRUE(waitUntil([&] { return logged("finalize") >= int(n); })) << queueDump();
      std::vector<std::string> uuids;
      for (const auto& p : paths) uuids.push_back(row(p).uuid);
      std::mutex m;
      std::condition_variable cv;
      bool held = false, release = false;
      controller->_engineQueue->async([&] {
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
      });
      {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
      }
      const bool answered = waitUntil([&] {
        for (const auto& u : uuids) {
          const auto t = engine->ticketFor(u);
          if (!t || t->finishedAt.load() <= 0) return false;
        }
        return true;
      });
      engine->shutdown();
      {
        std::lock_guard<std::mutex> l(m);
        release = true;
      }
      cv.notify_all();
      ASSERT_TRUE(answered);
    }
    for (const auto& p : paths) EXPECT_EQ(row(p).state, "uploading") << p;
    kill();
    media.clearFaults();

    // What each gallery holds when the upload is claimed again.
    std::vector<int64_t> galleries(n, 0), foreign(n, 0);
    for (const auto& g : media.galleries())
      for (size_t i = 0; i < n; ++i)
        if (g.name == people[i]) galleries[i] = g.id;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_GT(galleries[i], 0) << people[i];
      const std::string name = people[i] + "_0001.JPG";
      const std::string other(bytes[i].size(), 'z');
      const Holds h = rows[i];
      if (h == Holds::Nothing || h == Holds::ForeignSameSize || h == Holds::ForeignOtherSize)
        for (const auto& g : media.galleries())
          if (g.id == galleries[i])
            for (const auto& im : g.images) media.removeImage(im.id);
      if (h == Holds::ForeignSameSize || h == Holds::OursAndForeign || h == Holds::NamesOnly)
        foreign[i] = media.addUploadedImage(galleries[i], name, other);
      if (h == Holds::ForeignOtherSize) foreign[i] = media.addUploadedImage(galleries[i], name, other + "z");
      if (h == Holds::NamesOnly) media.setListing(false, false, galleries[i]);
    }
    nextGallery += n;

    startEngine();
    ASSERT_TRUE(uploadAll()) << queueDump();
    const bool couldHaveMadeIt = reached == Reached::FinalizeSent || reached == Reached::FinalizeAnswered;
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(std::string("the gallery holds ") + text(rows[i]));
      const Row r = row(paths[i]);
      EXPECT_EQ(r.state, "complete");
      const std::string ours = sha256_hex(bytes[i]);
      int copies = 0;
      std::string recorded;  // the bytes of the image the photo's record names
      for (const auto& g : media.galleries())
        for (const auto& im : g.images) {
          if (g.id == galleries[i] && im.sha256 == ours) ++copies;
          if (std::to_string(im.id) == r.remote) recorded = im.sha256;
        }
      EXPECT_NE(r.remote, std::to_string(foreign[i])) << "another station's image is recorded as ours";
      EXPECT_EQ(recorded, ours) << "the record names image " << r.remote;
      // Listed without sizes, ours and the foreign image look the same: it
      // is sent again rather than guessed.
      const int expected = couldHaveMadeIt && rows[i] == Holds::NamesOnly ? 2 : 1;
      EXPECT_EQ(copies, expected) << "our photo is online " << copies << " times";
    }
  }
}

}  // namespace
