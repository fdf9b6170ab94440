#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts/mounts.h"

// How a backup folder's network share is reached again: the share's address
// and host from the mount table, the NAS's hardware address from the
// neighbour table, the wake-on-LAN packet, and the words a reconnect ends in.
namespace orvanta::backup {

struct ShareInfo {
  std::string url;   // "smb://[user@]host/share"
  std::string host;  // without a user, port or service suffix; may be empty
};

// The share a folder lies on: a kernel SMB mount (type "cifs" or "smb3",
// source "//host/share") or a folder under gvfs' FUSE mount
// (".../gvfs/smb-share:server=…,share=…[,user=…]/…"). None for anything
// else (a local disk, NFS, sshfs): such a folder is not on a share.
std::optional<ShareInfo> shareForFolder(const std::string& folder, const mounts::MountEntry& mount);

// The host of a mount source ("//user@nas:445/Photos" gives "nas"): after
// "//", up to the first "/", after the last "@", before the first ":", with
// one service suffix ("._smb._tcp", "._afpfs._tcp", "._afp._tcp") removed.
std::string hostOfMountSource(std::string_view source);

// The stored share address made fit for mounting: "smb://" or "afp://", at
// least 7 characters, every character outside the unreserved set and ":/@"
// percent-encoded except existing %XX escapes; none without a host.
std::optional<std::string> shareUrlForMounting(std::string_view stored);
// The host of such a URL.
std::string hostOfShareUrl(std::string_view url);

// Six hexadecimal fields separated by ":" (one digit each allowed); each
// gives its low 8 bits. None with fewer than six.
std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text);
// Six bytes 0xFF, then the hardware address 16 times: 102 bytes.
std::vector<std::uint8_t> wakeOnLanPacket(const std::array<std::uint8_t, 6>& mac);

// The hardware address of an IPv4 address in /proc/net/arp text, complete
// entries only; as the table writes it.
std::optional<std::string> macInArpTable(std::string_view table, std::string_view ipv4);

// "host:port" of a wake-on-LAN target; none when it does not parse.
struct Endpoint {
  std::string host;
  int port = 9;
};
std::optional<Endpoint> parseEndpoint(std::string_view text);

// A reconnect's outcome: 0 the folder is there; 1 mounted but the folder is
// not; 2 the log-in was cancelled; 3 refused; 4 the NAS did not answer;
// 5 no such share; 6 anything else. The status is an errno value (0 for a
// mount that succeeded).
int reconnectOutcomeClass(int status, bool folderThere);

}  // namespace orvanta::backup
