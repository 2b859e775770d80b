#pragma once

// Test helper: a folder of the test's own under the system's temporary
// folder, unique per process and per instance, removed with its contents when
// the helper goes. Tests never share fixed names in the temporary folder.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

namespace wy::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("wy-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(path_)) break;  // false: taken, try the next name
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return path_.string(); }
  std::filesystem::path fs() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wy::testing
