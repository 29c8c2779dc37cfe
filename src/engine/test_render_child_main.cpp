// The main() of test programs whose engine runs shader test renders (ISF checks among them): the
// test render child is a copy of the running executable, so the test program must answer as one.
#include <gtest/gtest.h>

#include "engine/test_render.h"

int main(int argc, char** argv) {
  if (auto child = kv::run_test_render_child_if_asked(argc, argv)) return *child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
