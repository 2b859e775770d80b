#pragma once

// Test helper: the throw-away certificate authority and server certificates
// of tools/testpki, made once per test program (WY_TESTPKI names the script).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/testing/temp_dir.h"

namespace wy::net::tlsdial::testing {

inline const std::string& pkiDir() {
  static wy::testing::TempDir dir;
  static const std::string path = dir.path();
  static const bool made = std::system((std::string(WY_TESTPKI) + " " + path + " >/dev/null").c_str()) == 0;
  EXPECT_TRUE(made) << "make-test-pki failed (is openssl installed?)";
  return path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace wy::net::tlsdial::testing
