#include <gtest/gtest.h>

#include "sandbox_home.h"

int main(int argc, char** argv) {
  orvanta::test::enterSandboxHome();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
