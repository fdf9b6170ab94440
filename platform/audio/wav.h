#pragma once
// WAV files for the fake backend's WAV mode: read 16-bit PCM or 32-bit float
// of any rate and channel count; write 32-bit float.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvanta::audio {

struct WavData {
  double rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
};
// False, with the reason, for a file that is not such a WAV file.
bool read_wav(const std::string& path, WavData* out, std::string* error);

// Appends samples and keeps the header's sizes current, so the file plays
// even when the writer never closes.
class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  bool open(const std::string& path, double rate, int channels, std::string* error);
  void write(const float* samples, std::size_t count);
  void close();
  bool is_open() const { return file_ != nullptr; }

 private:
  void patch_sizes();
  std::FILE* file_ = nullptr;
  uint64_t data_bytes_ = 0;
};

}  // namespace orvanta::audio
