#include "log/filelogger/filelogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/os.h"
#include "base/testing/temp_dir.h"

namespace wy::log::filelogger {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using SysTime = std::chrono::system_clock::time_point;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2024-01-02 03:04:05 in a zone one hour ahead of UTC.
const SysTime kStart = SysTime(seconds(1704161045));
constexpr int kPlusOne = 3600;

TEST(FileLoggerNames, DayFilesTimestampsAndDates) {
  EXPECT_EQ(detail::FileName("wyrelink-service", kStart, kPlusOne),
            "wyrelink-service-20240102T030405-1704161045.txt");
  EXPECT_EQ(detail::Timestamp(kStart + milliseconds(7), kPlusOne), "2024-01-02T03:04:05.007+01:00");
  EXPECT_EQ(detail::Timestamp(kStart, 0), "2024-01-02T02:04:05.000Z");
  EXPECT_EQ(detail::Timestamp(kStart, -(5 * 3600 + 30 * 60)), "2024-01-01T20:34:05.000-05:30");

  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"2009/01/23 01:23:23 hello\n", "hello\n"},
      {"2009/01/23 01:23:23 ", ""},
      {"2009/01/23 01:23:23", "2009/01/23 01:23:23"},  // 19 bytes: too short
      {"2009-01-23 01:23:23 hello", "2009-01-23 01:23:23 hello"},
      {"2009/01/2x 01:23:23 hello", "2009/01/2x 01:23:23 hello"},
      {"hello", "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::StripDate(c.in), c.out) << c.in;
}

class FileLoggerTest : public ::testing::Test {
 protected:
  Options options() {
    Options o;
    o.dir = JoinPath(tmp.path(), "Logs");
    o.now = [this] { return now; };
    o.zoneOffset = [](std::time_t) { return kPlusOne; };
    return o;
  }
  types::logger::Logf make() {
    return New("wyrelink-service", "abc123",
               types::logger::Logf([this](std::string_view f, std::span<const FmtArg> a) {
                 wrapped.push_back(Vsprintf(f, a));
               }),
               options());
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.fs() / "Logs")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string read(const std::string& name) {
    return ReadFile(JoinPath(tmp.path(), "Logs", name)).value_or("");
  }

  testing::TempDir tmp;
  SysTime now = kStart;
  std::vector<std::string> wrapped;
};

TEST_F(FileLoggerTest, WritesOneFilePerLocalDay) {
  auto logf = make();
  ASSERT_THAT(wrapped, ElementsAre("local disk logdir: " + JoinPath(tmp.path(), "Logs")));
  now += milliseconds(250);
  logf("2009/01/23 01:23:23 hello %d", 1);
  logf("%s", "");    // empty: nothing anywhere
  now += hours(20);  // 23:04 the same local day
  logf("still the 2nd\n");
  now += hours(1);  // 00:04:05 on the 3rd
  logf("next day");

  const std::string first = "wyrelink-service-20240102T030405-1704161045.txt";
  const std::string second = "wyrelink-service-20240103T000405-1704236645.txt";
  EXPECT_THAT(files(), ElementsAre(first, second));
  EXPECT_EQ(read(first),
            "(logID \"abc123\")\n"
            "2024-01-02T03:04:05.250+01:00: hello 1\n"
            "2024-01-02T23:04:05.250+01:00: still the 2nd\n");
  EXPECT_EQ(read(second), "(logID \"abc123\"; continued from log file " + first +
                              ")\n"
                              "2024-01-03T00:04:05.250+01:00: next day\n");
  // Every line went on to the wrapped function as it was.
  EXPECT_THAT(wrapped, ElementsAre(HasSubstr("local disk logdir"), "2009/01/23 01:23:23 hello 1",
                                   "still the 2nd\n", "next day"));
}

TEST_F(FileLoggerTest, PrunesTheOldestBeyondFiftyFiles) {
  const std::string dir = JoinPath(tmp.path(), "Logs");
  ASSERT_FALSE(MkdirAll(dir, 0700));
  for (int i = 0; i < 51; i++) {
    ASSERT_FALSE(WriteFile(JoinPath(dir, Sprintf("wyrelink-service-2023%04d.txt", 101 + i)), "x", 0600));
  }
  ASSERT_FALSE(WriteFile(JoinPath(dir, "other-20230101.txt"), "not ours", 0600));
  auto logf = make();
  logf("hello");
  auto names = files();
  // 51 files: the oldest goes, which leaves 50; then the new day file.
  EXPECT_EQ(std::count(names.begin(), names.end(), "wyrelink-service-20230101.txt"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "wyrelink-service-20230102.txt"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "other-20230101.txt"), 1);
  EXPECT_THAT(wrapped, ::testing::Contains("cleaning log files; number of files 51 > 50"));
  EXPECT_THAT(wrapped, ::testing::Contains(HasSubstr("cleaned log file ")));
}

TEST_F(FileLoggerTest, PrunesByTotalSize) {
  const std::string dir = JoinPath(tmp.path(), "Logs");
  ASSERT_FALSE(MkdirAll(dir, 0700));
  for (int i = 1; i <= 3; i++) {
    const std::string path = JoinPath(dir, Sprintf("wyrelink-service-2023010%d.txt", i));
    ASSERT_FALSE(WriteFile(path, "", 0600));
    std::filesystem::resize_file(path, 40 << 20);  // sparse where the file system can
  }
  auto logf = make();
  logf("hello");
  EXPECT_THAT(wrapped, ::testing::Contains(Sprintf("cleaning log files; sum byte count %d > %d",
                                                   3 * (40 << 20), kMaxTotalBytes)));
  EXPECT_THAT(wrapped, ::testing::Contains(Sprintf("cleaned log file %s (size %d); new bytes=%d, files=2",
                                                   JoinPath(dir, "wyrelink-service-20230101.txt"), 40 << 20,
                                                   80 << 20)));
  EXPECT_EQ(files().size(), 3u);  // two old, one new
}

TEST_F(FileLoggerTest, AFolderThatCannotBeMadeLeavesTheWrappedFunction) {
  ASSERT_FALSE(WriteFile(JoinPath(tmp.path(), "Logs"), "a file in the way", 0600));
  auto logf = make();
  logf("hello");
  EXPECT_THAT(wrapped, ElementsAre("hello"));
}

}  // namespace
}  // namespace wy::log::filelogger
