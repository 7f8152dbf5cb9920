// One GTK and WebKit start-up for every case of the executable.
#include <gtest/gtest.h>

#include "platform/gtk/gtk_environment.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!NROGtkEnvironment::initialize()) return 77;
  return RUN_ALL_TESTS();
}
