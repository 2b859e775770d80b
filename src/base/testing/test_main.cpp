// The main of every test program. Tests end like the program does: tasks may
// still be running, so nothing is destroyed on the way out (Exit) after
// the output is flushed. A Wine process that ran static destructors beside
// live threads could hang on its way out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/exit.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's own check runs at exit, which _Exit skips: run it here.
  // A leak ends the process with the sanitizer's failure code.
  __lsan_do_leak_check();
#endif
  wy::Exit(rc);
}
