// One fuzz target over every input kept in its corpus folder, in name order.
// A crash, a sanitizer report or a broken property of the target ends the
// process, and the test with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Named after the target (ORVANTA_FUZZ_NAME), so the suite's list tells them apart.
#define ORVANTA_CORPUS_TEST(name) TEST(FuzzCorpus, name)
ORVANTA_CORPUS_TEST(ORVANTA_FUZZ_NAME) {
  std::vector<std::filesystem::path> inputs;
  for (const auto& e : std::filesystem::directory_iterator(ORVANTA_FUZZ_CORPUS))
    if (e.is_regular_file()) inputs.push_back(e.path());
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << ORVANTA_FUZZ_CORPUS;
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string input = bytes.str();
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
  }
}

}  // namespace
