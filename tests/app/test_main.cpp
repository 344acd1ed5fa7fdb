// Gives the whole test process a private default handler and Downloads folder before anything
// asks GLib for them (GLib reads both once).
#include <gtest/gtest.h>

#include "handover.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  install_test_desktop();
  use_stepping_handover_clock();
  return RUN_ALL_TESTS();
}
