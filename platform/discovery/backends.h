#pragma once
// The two backends behind discovery.h. Internal to the layer.
#include <functional>
#include <memory>
#include <string>

#include "platform/discovery/discovery.h"

struct AvahiPoll;

namespace orvanta::discovery::detail {

std::unique_ptr<Browser> folder_browse(const std::string& folder, const std::string& type, BrowseHandlers handlers);
std::unique_ptr<Advertisement> folder_advertise(const std::string& folder, const std::string& name,
                                                const std::string& type, uint16_t port, const TxtEntries& txt,
                                                AdvertiseHandlers handlers);
void folder_rescan_all();

std::unique_ptr<Browser> avahi_browse(const std::string& type, BrowseHandlers handlers);
std::unique_ptr<Advertisement> avahi_advertise(const std::string& name, const std::string& type, uint16_t port,
                                               const TxtEntries& txt, AdvertiseHandlers handlers);
// Avahi's host name, empty without avahi-daemon.
std::string avahi_host_name();

// The short host name ("studio" of "studio.example.org").
std::string short_host_name();

// Avahi's poll interface over the Qt main loop: watches on QSocketNotifiers,
// time-outs on QTimers. Main thread only.
const AvahiPoll* qt_avahi_poll();

// Runs fn later on the main thread unless `alive` has gone by then.
void post(const std::shared_ptr<bool>& alive, std::function<void()> fn);

}  // namespace orvanta::discovery::detail
