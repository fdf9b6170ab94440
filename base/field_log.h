#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

// The application's one log file. Callable from any thread; the caller never
// waits for the disk: the line is echoed to the system log and queued for the
// field-log queue, the only writer of the file.
void orvanta_field_log(std::string_view message);

template <class... A>
void orvanta_field_logf(fmt::format_string<A...> format, A&&... args) {
  orvanta_field_log(fmt::format(format, std::forward<A>(args)...));
}

// Waits until every message logged before the call is on disk. Not for use on
// the field-log queue itself.
void orvanta_field_log_flush();

// "<logs>/Orvanta Photo Tether/field.log"; the folder is created on first use.
std::string orvanta_field_log_path();

// Takes the log's place anew from the environment, as at first use. For the
// test mains, which give each test folders of its own.
void orvanta_field_log_reopen();

// "2024-05-01 09:30:00 +0000"
std::string orvanta_field_log_date(std::time_t t);

// Above this size the file is moved to "field.log.1" before the next line.
constexpr long long kOrvantaFieldLogLimit = 4'194'304;
