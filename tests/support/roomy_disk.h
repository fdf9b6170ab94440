#pragma once

namespace orvanta::test {

// Every folder's volume reads as 1 TiB free of 2 TiB for the rest of the run,
// so no result depends on the free space of the disk the tests run on. Tests
// of the space checks give their own sizes. Called by the test mains.
void pretendRoomyDisk();

}  // namespace orvanta::test
