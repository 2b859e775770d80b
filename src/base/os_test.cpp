/*
 * Exercises path joining, file replacement and locking on the running platform, using real files
 * in temporary directories. Expected paths are built from kPathSeparator, so the same table serves
 * Linux and Windows.
 */
#include "base/os.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace wy {
namespace {

TEST(JoinPath, OneSeparatorBetweenElements) {
  const std::string sep(1, kPathSeparator);
  struct Case {
    const char* name;
    std::string dir, elem, want;
  };
  const Case cases[] = {
      {"plain", "a", "b", "a" + sep + "b"}, {"dir ends in separator", "a" + sep, "b", "a" + sep + "b"},
      {"root", sep, "b", sep + "b"},        {"empty dir", "", "b", "b"},
      {"empty name", "a", "", "a" + sep},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.dir, c.elem), c.want) << c.name;
  // Three parts go through the template, which joins the first two and then calls JoinPath again.
  EXPECT_EQ(JoinPath("a", "b", "c"), "a" + sep + "b" + sep + "c");
  EXPECT_TRUE(IsPathSeparator(kPathSeparator));
  EXPECT_FALSE(IsPathSeparator('a'));
}

TEST(WriteFile, CreatesAndReplaces) {
  testing::TempDir dir;
  const std::string path = JoinPath(dir.path(), "running.lock.pid");
  // An Error converts to true when it holds a failure, so false is success. The longer text goes
  // first: without truncation, the second write would leave "4711000".
  ASSERT_FALSE(WriteFile(path, "4711000", 0644));
  ASSERT_FALSE(WriteFile(path, "4711", 0644));
  EXPECT_EQ(ReadFile(path).value_or("<error>"), "4711") << "earlier, longer content is gone";
  if (OSName() == "linux") {
    using std::filesystem::perms;
    const perms mode = std::filesystem::status(path).permissions();
    // 0644 has none of these bits, and a umask can only remove bits, never add them.
    EXPECT_EQ(mode & (perms::owner_exec | perms::group_write | perms::others_write), perms::none);
    EXPECT_NE(mode & perms::others_read, perms::none) << "readable by everyone";
  }
  // WriteFile does not create parents, so the open fails; Is finds the sentinel beneath the path
  // and system errors.
  Error err = WriteFile(JoinPath(dir.path(), "missing", "f"), "x", 0644);
  EXPECT_TRUE(Is(err, ErrNotExist)) << err.Message();
}

TEST(TryLockFile, ExclusiveUntilReleased) {
  testing::TempDir dir;
  const std::string path = JoinPath(dir.path(), "running.lock");
  auto first = TryLockFile(path);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(Stat(path).value_or(FileKind::missing), FileKind::file) << "the lock file is created";
  // Locks belong to the open file or handle, so even the same process is refused a second one.
  auto second = TryLockFile(path);
  ASSERT_FALSE(second.has_value()) << "a second holder is refused at once";
  EXPECT_NE(second.error().Message().find(path), std::string::npos) << second.error().Message();
  // Destroys the lock object, which closes its file; the expected itself still holds a value, now
  // a null pointer.
  first->reset();
  EXPECT_TRUE(TryLockFile(path).has_value()) << "free again once released";
}

}  // namespace
}  // namespace wy
