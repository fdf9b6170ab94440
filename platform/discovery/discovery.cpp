/*
 * Picks the backend for each call: when service_directory() names a folder, browsing and
 * advertising go to the folder backend, otherwise to Avahi. The choice is made anew on every call,
 * and types are normalized here before either backend sees them. It also holds the helper with
 * which objects defer handler calls to the main queue.
 */
#include "platform/discovery/discovery.h"

#include <unistd.h>

#include "platform/discovery/backends.h"
#include "platform/mainloop/main_queue.h"

namespace orvanta::discovery {

namespace detail {

void post(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  // A weak pointer, so a queued call doesn't prolong the flag's life. The flag's value is tested
  // too, since a copy held elsewhere can outlive the owner.
  std::weak_ptr<bool> guard = alive;
  mainAsync([guard, fn = std::move(fn)] {
    if (auto a = guard.lock(); a && *a) fn();
  });
}

std::string short_host_name() {
  char buf[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even if a long name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name(buf);
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace detail

std::unique_ptr<Browser> browse(const std::string& type, BrowseHandlers handlers) {
  const std::string folder = service_directory();
  if (!folder.empty()) return detail::folder_browse(folder, normalized_type(type), std::move(handlers));
  return detail::avahi_browse(normalized_type(type), std::move(handlers));
}

std::unique_ptr<Advertisement> advertise(const std::string& name, const std::string& type, uint16_t port,
                                         const TxtEntries& txt, AdvertiseHandlers handlers) {
  const std::string folder = service_directory();
  if (!folder.empty())
    return detail::folder_advertise(folder, name, normalized_type(type), port, txt, std::move(handlers));
  return detail::avahi_advertise(name, normalized_type(type), port, txt, std::move(handlers));
}

std::string local_host_name() {
  if (service_directory().empty()) {
    std::string avahi = detail::avahi_host_name();
    if (!avahi.empty()) return avahi;
  }
  return detail::short_host_name();
}

void rescan_service_folder() { detail::folder_rescan_all(); }

}  // namespace orvanta::discovery
