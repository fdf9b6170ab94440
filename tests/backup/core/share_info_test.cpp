// How a leg's share is reached again: capture, the address for mounting,
// the hardware address and the wake-on-LAN packet, the outcome classes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "backup/core/net_probe.h"
#include "backup/core/share_info.h"
#include "backup_test_util.h"

using namespace orvanta::backup;
using orvanta::mounts::MountEntry;

namespace {

// For a kernel mount the address comes from the mount source, and the host loses its user, its
// port and the service part: NAS-2._smb._tcp.local becomes NAS-2.local. All gvfs shares sit under
// one mount whose source names no server, so server, share and user are read from the folder's own
// path, with escapes decoded and the subfolders left off. Other kinds of mount give no share.
TEST(ShareInfo, WhatTheMountTableSaysOfAFoldersShare) {
  const struct {
    const char* name;
    const char* folder;
    MountEntry mount;
    std::optional<std::string> url;
    std::string host;
  } cases[] = {
      {"kernel SMB with a service name", "/mnt/nas/Event", {"/mnt/nas", "cifs", "//NAS-2._smb._tcp.local/Shoots"},
       "smb://NAS-2._smb._tcp.local/Shoots", "NAS-2.local"},
      {"smb3 with a user and a port", "/mnt/p/E", {"/mnt/p", "smb3", "//photographer@nas:445/Shoots"},
       "smb://photographer@nas:445/Shoots", "nas"},
      {"gvfs with a user and escapes", "/run/user/1000/gvfs/smb-share:server=nas.local,share=photo%20shoots,user=anna/Gala/2024",
       {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"}, "smb://anna@nas.local/photo shoots", "nas.local"},
      {"gvfs without a user", "/run/user/1000/gvfs/smb-share:server=nas,share=Photos",
       {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"}, "smb://nas/Photos", "nas"},
      {"gvfs of another kind", "/run/user/1000/gvfs/sftp:host=nas/home", {"/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"},
       std::nullopt, ""},
      {"NFS is not a share", "/mnt/nfs/E", {"/mnt/nfs", "nfs4", "nas:/export"}, std::nullopt, ""},
      {"sshfs", "/home/a/s", {"/home/a/s", "fuse.sshfs", "anna@nas:/photos"}, std::nullopt, ""},
      {"a local disk", "/home/anna/Backup", {"/", "ext4", "/dev/sda1"}, std::nullopt, ""},
      {"cifs without //", "/mnt/x", {"/mnt/x", "cifs", "nas/x"}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto s = shareForFolder(c.folder, c.mount);
    // A case that expects no share leaves c.url empty, so presence is compared before either value
    // is read.
    ASSERT_EQ(s.has_value(), c.url.has_value()) << c.name;
    if (!s) continue;
    EXPECT_EQ(s->url, *c.url) << c.name;
    EXPECT_EQ(s->host, c.host) << c.name;
  }
  EXPECT_EQ(hostOfMountSource("//photographer@nas:548/Shoots"), "nas");
  // The user part ends at the last @, so a@b@nas gives the host nas.
  EXPECT_EQ(hostOfMountSource("//a@b@nas._afp._tcp.local/S"), "nas.local");
  EXPECT_EQ(hostOfMountSource("/"), "");
}

// An address may be stored plain or already encoded. A percent sign followed by two hex digits is
// kept, which saves %20 from being encoded twice, while any other becomes %25: 100% turns into
// 100%25. Other bytes are encoded as UTF-8, ë as %C3%AB, and a byte that is not valid UTF-8 is
// dropped. An address without a host is refused, even when it names a user.
TEST(ShareInfo, TheStoredAddressIsEncodedForMounting) {
  const struct {
    const char* stored;
    std::optional<std::string> url;
  } cases[] = {
      {"smb://nas/Photo Shoots", "smb://nas/Photo%20Shoots"},
      {"smb://nas/Photo%20Shoots", "smb://nas/Photo%20Shoots"},
      {"smb://nas/100%", "smb://nas/100%25"},
      {"smb://nas/50%zz", "smb://nas/50%25zz"},
      {"smb://anna@nas:445/Zoë", "smb://anna@nas:445/Zo%C3%AB"},
      {"afp://nas/S", "afp://nas/S"},
      {"smb://nas/a\xff" "b", "smb://nas/ab"},
      {"nfs://nas/x", std::nullopt},
      {"smb://", std::nullopt},
      {"smb:/x", std::nullopt},
      {"smb:///share", std::nullopt},
      {"smb://user@/share", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shareUrlForMounting(c.stored), c.url) << c.stored;
}

TEST(ShareInfo, HardwareAddressesAndTheMagicPacket) {
  // Groups may have a single digit, as some tools print them without leading zeros.
  auto mac = parseMac("0:11:32:a:b:c");
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, (std::array<std::uint8_t, 6>{0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(parseMac("00:11:32:0A:0B:0C:ff"), mac) << "extra text is ignored";
  // 0x1ff keeps its low 8 bits, 0xff, and is not refused.
  EXPECT_EQ(parseMac("1ff:2:3:4:5:6")->at(0), 0xFF) << "the low 8 bits";
  for (const char* bad : {"", "0:11:32:a:b", "zz:11:32:a:b:c", "0-11-32-a-b-c", "0:11:32::b:c"})
    EXPECT_FALSE(parseMac(bad)) << bad;
  const auto p = wakeOnLanPacket(*mac);
  // Six bytes of 0xFF and then the address 16 times: 6 + 16 * 6 = 102.
  ASSERT_EQ(p.size(), 102u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (int r = 0; r < 16; ++r)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[6 + r * 6 + i], (*mac)[i]);
}

TEST(ShareInfo, CompleteNeighbourEntriesOnly) {
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.20     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
      "192.168.1.10     0x1         0x2         00:11:32:0a:0b:0c     *        eth0\n"
      "192.168.1.30     0x1         0x0         00:11:32:0a:0b:0d     *        eth0\n";
  EXPECT_EQ(macInArpTable(table, "192.168.1.10"), "00:11:32:0a:0b:0c");
  EXPECT_FALSE(macInArpTable(table, "192.168.1.20"));
  EXPECT_FALSE(macInArpTable(table, "192.168.1.30"));
  EXPECT_FALSE(macInArpTable(table, "192.168.1.1"));
  EXPECT_FALSE(macInArpTable("", "192.168.1.10"));
}

// A share that is there counts as class 0 whatever the status, even EIO. Status 0 without the
// share is class 1, the same as EEXIST, so a call that reports success is not enough by itself.
TEST(ShareInfo, OutcomeClassesByMeaning) {
  const struct {
    int status;
    bool there;
    int cls;
  } cases[] = {
      {0, true, 0}, {EIO, true, 0}, {0, false, 1}, {EEXIST, false, 1}, {ECANCELED, false, 2}, {EPERM, false, 3},
      {EACCES, false, 3}, {ENETDOWN, false, 4}, {ENETUNREACH, false, 4}, {ENOTCONN, false, 4}, {ETIMEDOUT, false, 4},
      {ECONNREFUSED, false, 4}, {EHOSTDOWN, false, 4}, {EHOSTUNREACH, false, 4}, {ENOENT, false, 5}, {EIO, false, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(reconnectOutcomeClass(c.status, c.there), c.cls) << c.status << c.there;
}

TEST(ShareInfo, EndpointsOfTheWakeTarget) {
  EXPECT_EQ(parseEndpoint("127.0.0.1:40009")->port, 40009);
  EXPECT_EQ(parseEndpoint("127.0.0.1:40009")->host, "127.0.0.1");
  // The host may not be empty, and the port must be a whole number from 1 to 65535 with nothing
  // after it.
  for (const char* bad : {"", "127.0.0.1", ":9", "h:0", "h:70000", "h:9x"}) EXPECT_FALSE(parseEndpoint(bad)) << bad;
}

// A loopback receiver stands in for the broadcast address.
struct Receiver {
  int fd = -1;
  int port = 0;
  Receiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so bind picks a free one and getsockname then tells which. Test runs
    // side by side do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // After two seconds without a packet the receive gives up, so a lost packet fails the test and
    // does not hang it.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Receiver() { ::close(fd); }
  // Takes one datagram, or gives an empty result on a timeout. The buffer is far larger than the
  // 102 bytes expected, so a packet that is too long would show.
  std::vector<std::uint8_t> take() {
    std::vector<std::uint8_t> buf(2048);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }
};

TEST(NetProbe, TheWakePacketGoesToTheTargetOnce) {
  Receiver r;
  NetEnv env;
  env.wakeTarget = Endpoint{"127.0.0.1", r.port};
  ASSERT_TRUE(sendWakeOnLan("0:11:32:a:b:c", env));
  EXPECT_EQ(r.take(), wakeOnLanPacket({0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C}));
  EXPECT_FALSE(sendWakeOnLan("not a mac", env));

  // ORVANTA_WOL_TARGET points the packets elsewhere when none is given.
  env.wakeTarget.reset();
  ::setenv("ORVANTA_WOL_TARGET", ("127.0.0.1:" + std::to_string(r.port)).c_str(), 1);
  EXPECT_EQ(wakeOnLanTarget(env).port, r.port);
  ASSERT_TRUE(sendWakeOnLan("00:11:32:0a:0b:0c", env));
  EXPECT_EQ(r.take().size(), 102u);
  ::unsetenv("ORVANTA_WOL_TARGET");
  // With neither a given target nor the variable, packets go to the broadcast address on port 9.
  // Only the choice is checked here; nothing is sent.
  EXPECT_EQ(wakeOnLanTarget(env).host, "255.255.255.255");
  EXPECT_EQ(wakeOnLanTarget(env).port, 9);
}

TEST(NetProbe, TheHardwareAddressComesFromTheNeighbourTable) {
  const std::string dir = orvanta::test::makeTempDir("arp");
  NetEnv env;
  env.arpTablePath = dir + "/arp";
  env.arpWaitSeconds = 0;
  // Stands in for name lookup, so the test needs no name service. The address it gives must match
  // the row written below, because the table is searched by IP address and not by name.
  env.resolveIPv4 = [](const std::string& h) -> std::optional<std::string> {
    if (h == "nas.local") return std::string("127.0.0.1");
    return std::nullopt;
  };
  backup_test::writeFile(env.arpTablePath,
                         "IP address       HW type     Flags       HW address            Mask     Device\n"
                         "127.0.0.1        0x1         0x2         00:11:32:0a:0b:0c     *        lo\n");
  EXPECT_EQ(probeMacAddress("nas.local", env), "00:11:32:0a:0b:0c");
  EXPECT_FALSE(probeMacAddress("elsewhere", env)) << "does not resolve";
  // The name still resolves here, so the failure can only come from the table.
  env.arpTablePath = dir + "/missing";
  EXPECT_FALSE(probeMacAddress("nas.local", env)) << "an unreadable table";
}

}  // namespace
