/*
 * Reads a whole WAV file into interleaved floats and writes float WAV files piece by piece. The
 * reader walks the chunks, remembers the format and the place of the samples, and converts only
 * after the walk, so the chunk order does not matter. The writer puts down a 44-byte header once
 * and then, after each block, goes back to correct its two size fields.
 */
#include "platform/audio/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace orvanta::audio {
namespace {

// WAV numbers are little-endian. The top byte is widened to unsigned first, because shifting 128
// or more left by 24 does not fit an int.
uint32_t u32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

bool read_wav(const std::string& path, WavData* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* b = reinterpret_cast<const unsigned char*>(all.data());
  if (all.size() < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    return fail("not a WAV file");
  std::size_t pos = 12;
  int format = 0, bits = 0, channels = 0;
  double rate = 0;
  const unsigned char* data = nullptr;
  std::size_t dataSize = 0;
  while (pos + 8 <= all.size()) {
    const uint32_t size = u32(b + pos + 4);
    const std::size_t body = pos + 8;
    // The loop condition keeps body within the file, so this subtraction cannot wrap below zero.
    if (size > all.size() - body) return fail("a chunk runs past the end");
    if (std::memcmp(b + pos, "fmt ", 4) == 0 && size >= 16) {
      format = u16(b + body);
      channels = u16(b + body + 2);
      rate = u32(b + body + 4);
      bits = u16(b + body + 14);
      if (format == 0xFFFE && size >= 26) format = u16(b + body + 24);  // the extensible form's sub-format
    } else if (std::memcmp(b + pos, "data", 4) == 0) {
      data = b + body;
      dataSize = size;
    }
    // Chunks start at even offsets: a chunk of 5 bytes is followed by one pad byte that its size
    // does not count.
    pos = body + size + (size & 1);
  }
  // An empty data chunk still sets the pointer and gives a successful read with no samples.
  if (!data || channels <= 0 || channels > 64 || rate <= 0) return fail("no audio in it");
  out->rate = rate;
  out->channels = channels;
  out->samples.clear();
  // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0. Float samples below are
  // taken as they are, without clamping.
  if (format == 1 && bits == 16) {
    for (std::size_t i = 0; i + 2 <= dataSize; i += 2)
      out->samples.push_back(static_cast<float>(static_cast<int16_t>(u16(data + i))) / 32768.0f);
  } else if (format == 3 && bits == 32) {
    for (std::size_t i = 0; i + 4 <= dataSize; i += 4) {
      const uint32_t v = u32(data + i);
      float f;
      std::memcpy(&f, &v, 4);
      out->samples.push_back(f);
    }
  } else {
    return fail("only 16-bit PCM and 32-bit float are read");
  }
  return true;
}

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string& path, double rate, int channels, std::string* error) {
  // A writer can be reused: opening again first closes the file it held.
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char h[44] = {};
  std::memcpy(h, "RIFF", 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 3);
  put16(h + 22, static_cast<uint16_t>(channels));
  put32(h + 24, static_cast<uint32_t>(rate));
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
  put32(h + 28, static_cast<uint32_t>(rate) * 4u * static_cast<uint32_t>(channels));
  put16(h + 32, static_cast<uint16_t>(4 * channels));
  put16(h + 34, 32);
  std::memcpy(h + 36, "data", 4);
  std::fwrite(h, 1, sizeof h, file_);
  data_bytes_ = 0;
  // The header went out with both sizes zero; this fills them in for an empty file.
  patch_sizes();
  return true;
}

// The count is of single floats over all channels, not of frames: 480 stereo frames are 960.
void WavWriter::write(const float* samples, std::size_t count) {
  if (!file_ || !samples || count == 0) return;
  // patch_sizes() leaves the file position inside the header, so without this seek the samples
  // would overwrite it.
  std::fseek(file_, 0, SEEK_END);
  std::fwrite(samples, sizeof(float), count, file_);
  data_bytes_ += count * sizeof(float);
  patch_sizes();
}

void WavWriter::patch_sizes() {
  unsigned char b[4];
  // The first size leaves out the 8 bytes before its own content: 44 - 8 = 36, plus the samples.
  put32(b, static_cast<uint32_t>(36 + data_bytes_));
  std::fseek(file_, 4, SEEK_SET);
  std::fwrite(b, 1, 4, file_);
  put32(b, static_cast<uint32_t>(data_bytes_));
  std::fseek(file_, 40, SEEK_SET);
  std::fwrite(b, 1, 4, file_);
  std::fflush(file_);
}

void WavWriter::close() {
  if (file_) std::fclose(file_);
  // Clearing the pointer makes a second close, as from the destructor, do nothing.
  file_ = nullptr;
}

}  // namespace orvanta::audio
