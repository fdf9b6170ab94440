// Uploads cut off by a kill. The station stops at some moment of an upload's
// road: the service took its finalize and the answer never came back, or
// the service did not store it at all; nothing the run held in memory is
// recorded. The next run finds in the gallery what is there already and
// sends only what is not: one image per photo, none missing. Against the
// Orvanta Media double on a manual clock.
#include <gtest/gtest.h>

#include <map>

#include "engine_fixture.h"
#include "media_double.h"

using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;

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

}  // namespace
