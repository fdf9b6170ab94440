#pragma once
// The two ways one photo's bytes leave the station: a PUT of the file to the
// storage address the service handed out (with exactly the headers it
// prescribed), or a multipart POST of the file and its storage key to the
// service. Both run on the upload session, stream the file from disk, report
// progress and can be cancelled and bounded in time. They block the calling
// thread (never the main thread) and only read the photo.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "online/account/core/http.h"

namespace orvanta::online {

struct TransferLimits {
  double request_timeout = 60;  // seconds; below 1 counts as 1
  double deadline = 0;          // seconds from the start; 0 or less: none
  std::function<bool()> should_cancel;  // asked every 250 ms; true stops the transfer
};

// (bytes sent so far, bytes expected in all; 0 or less when unknown)
using TransferProgress = std::function<void(int64_t sent, int64_t expected)>;

// PUT of the file at `path` to `url` with one header per entry (ascending
// names) and nothing else: no Accept, Authorization, User-Agent or
// Expect of our own. True when an HTTP answer came (its body is not read).
// A URL that does not parse or an empty path: false, nothing sent, outcome
// untouched. A file that cannot be read fails with its error code.
bool put_file(const std::string& url, const std::map<std::string, std::string>& headers, const std::string& path,
              const TransferLimits& limits, int* status, TransferOutcome* outcome, const TransferProgress& progress);

// Multipart POST of the storage key and the file (through a private
// temporary copy of the body, removed on every path) with the bearer token.
// True when an HTTP answer came; `body` is its bytes.
bool authed_upload_local(const std::string& url, const std::string& token, const std::string& key,
                         const std::string& path, const TransferLimits& limits, int* status, std::string* body,
                         TransferOutcome* outcome, const TransferProgress& progress);

// The multipart body's parts, as written around the file's bytes. A quoted
// file name keeps `\` and `"` as backslash escapes, and CR and LF (also in
// the key) become "%0D" and "%0A", so no name can end a part or start one.
std::string multipart_quoted(const std::string& text);
std::string multipart_value(const std::string& text);
std::string multipart_head(const std::string& boundary, const std::string& key, const std::string& filename);
std::string multipart_tail(const std::string& boundary);

// Where the multipart body is built: $TMPDIR, else the system's temporary
// folder (never the small runtime folder: photos are large).
std::string multipart_temp_folder();

}  // namespace orvanta::online
