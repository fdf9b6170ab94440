#pragma once
// The diagnostic probes' collectors: lsusb-like lines from sysfs (plus the
// simulated camera's USB line) and a process listing from /proc.
#include <string>
#include <vector>

namespace orvanta::worker {

std::vector<std::string> usb_device_lines(const std::string& sys_root = "/sys/bus/usb/devices");
std::vector<std::string> process_lines(const std::string& proc_root = "/proc");

// Keeps the lines matching any of the '|'-separated words (any case), at most
// `head` of them, stops once `cap` bytes are collected, and folds them into one
// field: no CR, LF as ";", runs of spaces as one space.
std::string collect_lines(const std::vector<std::string>& lines, const std::string& words, size_t head,
                          size_t cap);
std::string condense(const std::string& text);

}  // namespace orvanta::worker
