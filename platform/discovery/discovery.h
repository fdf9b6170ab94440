#pragma once
// Services on the local network: browsing a type, resolving a service to its
// IPv4 addresses, port and TXT record, following the TXT record, and
// announcing a service of our own. Avahi backs it; when
// ORVANTA_SERVICE_DIRECTORY names a folder, that folder replaces Avahi (each
// "*.json" file in it is one service, see records.h), so tests never
// multicast. Main thread only; every handler runs on the main thread, never
// inside the call that started it, and none runs after its object is
// destroyed or stopped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/discovery/records.h"

namespace orvanta::discovery {

struct Resolved {
  std::string host_name;          // the service's target host, for the log
  std::vector<std::string> ipv4;  // numeric IPv4 addresses, in the order found
  uint16_t port = 0;
  std::string txt;                // TXT record data (txt_entries reads it)
};

// One service a browser found; the same object comes with its removal.
class Service {
 public:
  virtual ~Service() = default;
  virtual const std::string& name() const = 0;
  virtual const std::string& type() const = 0;
  // Looks up the addresses, the port and the TXT record. Exactly one of the
  // two handlers runs, `failed` at the latest after `timeout` seconds. A
  // resolve started while another runs replaces it.
  virtual void resolve(double timeout, std::function<void(const Resolved&)> resolved,
                       std::function<void(const std::string& error)> failed) = 0;
  // Follows the TXT record: `changed` gets the new record data each time it
  // differs from the last one seen.
  virtual void monitor(std::function<void(const std::string& txt)> changed) = 0;
  // Ends the resolve and the monitoring.
  virtual void stop() = 0;
};

struct BrowseHandlers {
  std::function<void(const std::shared_ptr<Service>&)> found;
  std::function<void(const std::shared_ptr<Service>&)> removed;
};

// Browsing runs until the browser is destroyed; its services stop with it.
class Browser {
 public:
  virtual ~Browser() = default;
};

// Browses `type` ("_x._tcp." or "_x._tcp") in the local domain. While
// avahi-daemon is not there nothing is found, and the field log says so
// once; when it goes, every service found is reported removed, and browsing
// starts again when it is back.
std::unique_ptr<Browser> browse(const std::string& type, BrowseHandlers handlers);

struct AdvertiseHandlers {
  // The name the service goes by: the one asked for, or another one when the
  // name was taken on the network (again after each later collision).
  std::function<void(const std::string& name)> published;
  // Also when avahi-daemon goes; `published` comes again once it is back.
  std::function<void(const std::string& error)> failed;
};

// The announcement lasts until the object is destroyed.
class Advertisement {
 public:
  virtual ~Advertisement() = default;
};

std::unique_ptr<Advertisement> advertise(const std::string& name, const std::string& type, uint16_t port,
                                         const TxtEntries& txt, AdvertiseHandlers handlers);

// This computer's name on the local network without ".local": Avahi's host
// name, else the short host name. Empty when neither is known.
std::string local_host_name();

// The service folder is looked at again now, its changes reported before
// this returns (it is also watched; this spares a test the wait). Nothing
// happens without a service folder.
void rescan_service_folder();

}  // namespace orvanta::discovery
