// The statuses a mount ends in, by what GIO's errors mean. Nothing is mounted.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/netfs/netfs.h"

TEST(Netfs, GioErrorsBecomeStatusesByMeaning) {
  // CANCELLED and FAILED_HANDLED share ECANCELED: with the second, GIO says the user has already
  // been told, so it needs no further error message. NOT_SUPPORTED gets no status of its own and
  // ends in EIO, as the general FAILED does.
  const std::pair<int, int> cases[] = {
      {G_IO_ERROR_ALREADY_MOUNTED, EEXIST},       {G_IO_ERROR_CANCELLED, ECANCELED},
      {G_IO_ERROR_FAILED_HANDLED, ECANCELED},     {G_IO_ERROR_PERMISSION_DENIED, EACCES},
      {G_IO_ERROR_NETWORK_UNREACHABLE, ENETUNREACH}, {G_IO_ERROR_HOST_UNREACHABLE, EHOSTUNREACH},
      {G_IO_ERROR_HOST_NOT_FOUND, EHOSTDOWN},     {G_IO_ERROR_TIMED_OUT, ETIMEDOUT},
      {G_IO_ERROR_CONNECTION_REFUSED, ECONNREFUSED}, {G_IO_ERROR_NOT_CONNECTED, ENOTCONN},
      {G_IO_ERROR_NOT_FOUND, ENOENT},             {G_IO_ERROR_NOT_SUPPORTED, EIO},
      {G_IO_ERROR_FAILED, EIO},
  };
  // The code is printed on failure because the loop would otherwise not show which pair broke.
  for (const auto& [code, status] : cases) EXPECT_EQ(orvanta::netfs::statusForGioErrorCode(code), status) << code;
}
