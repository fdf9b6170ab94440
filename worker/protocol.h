#pragma once
// The worker's side of the line protocol: the locked line writer, field
// escaping and decoding, and the number notations of its records.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvanta::worker {

// Writes one record, a line feed and a flush under the process-wide output
// lock. A CR or LF inside the record is written as "%0D"/"%0A", so no text can
// split a record.
void out(const std::string& line);

// Replaces where records go (tests); an empty function restores stdout.
void setOutputSink(std::function<void(const std::string&)> sink);

std::string escape_field(const std::string& text);
// SET_DOWNLOAD_DIR's argument: "%" and two hex digits become that byte.
std::string decode_field(const std::string& text);

std::string hex_err(uint32_t code);  // "0x%08X"
std::string fixed2(double v);        // "%.2f"
std::string fixed3(double v);        // "%.3f"

// Splits at every "|"; a trailing "|" adds no field.
std::vector<std::string> split_fields(const std::string& line);
std::string ascii_upper(std::string s);
std::string ascii_lower(std::string s);

// Reads a decimal integer from the start (optional sign, leading digits);
// nothing readable gives 0.
long long leading_int(const std::string& s);

std::string env_or(const char* name, const std::string& fallback);
bool env_bool(const char* name, bool fallback);

}  // namespace orvanta::worker
