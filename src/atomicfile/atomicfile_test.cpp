#include "atomicfile/atomicfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace wy::atomicfile {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("wy-atomicfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir;
};

TEST_F(AtomicFileTest, CreatesAndReplacesLeavingNoTemporaryFiles) {
  std::string path = (dir / "config.db").string();
  ASSERT_FALSE(WriteFile(path, "first")) << "new file";
  EXPECT_EQ(read(path), "first");
  ASSERT_FALSE(WriteFile(path, std::string("sec\0ond", 7))) << "existing target is replaced";
  EXPECT_EQ(read(path), std::string("sec\0ond", 7));
  ASSERT_FALSE(WriteFile(path, ""));
  EXPECT_EQ(read(path), "");
  EXPECT_EQ(names(), std::vector<std::string>{"config.db"});
}

TEST_F(AtomicFileTest, FailureKeepsTheOldFileAndCleansUp) {
  // The target is a folder: the rename fails after the temporary file was written.
  fs::create_directories(dir / "target" / "inside");
  Error err = WriteFile((dir / "target").string(), "data");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("rename "), std::string::npos) << err.Message();
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));

  err = WriteFile((dir / "missing" / "x").string(), "data");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("open ", 0), 0u) << err.Message();
}

TEST_F(AtomicFileTest, RemoveLeftoversTakesOnlyOldTemporaryFilesOfThatTarget) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  auto make = [&](const std::string& name, bool isOld) {
    std::ofstream(dir / name) << "x";
    if (isOld) fs::last_write_time(dir / name, old);
  };
  make("config.db", true);
  make("config.db.tmp123456789", true);  // left by a killed writer
  make("config.db.tmp7", true);
  make("config.db.tmp42", false);  // a write still in flight
  make("config.db.tmp", true);
  make("config.db.tmp12x", true);
  make("config.db.tmp.1", true);
  make("other.db.tmp5", true);
  make("xconfig.db.tmp5", true);
  fs::create_directories(dir / "config.db.tmp99");  // a folder, however old

  EXPECT_EQ(RemoveLeftovers((dir / "config.db").string(), std::chrono::minutes(1)), 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"config.db", "config.db.tmp", "config.db.tmp.1",
                                               "config.db.tmp12x", "config.db.tmp42", "config.db.tmp99",
                                               "other.db.tmp5", "xconfig.db.tmp5"}));
  EXPECT_EQ(RemoveLeftovers((dir / "config.db").string(), std::chrono::seconds(0)), 1)
      << "the recent one too";
  EXPECT_EQ(RemoveLeftovers((dir / "missing" / "config.db").string(), std::chrono::seconds(0)), 0);
}

}  // namespace
}  // namespace wy::atomicfile
