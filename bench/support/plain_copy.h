#pragma once
// The baseline copy: read and write in `chunk`-sized pieces, then fsync the
// copy (what a durable landing of the same bytes cannot avoid).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orvanta::bench {

inline void plainCopyAndSync(const std::string& from, const std::string& to, std::size_t chunk = 1 << 20) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buf(chunk);
  for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
    if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
  ::fsync(out);
  ::close(out);
  ::close(in);
}

}  // namespace orvanta::bench
