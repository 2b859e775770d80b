#include "logtail/filch/filch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/os.h"
#include "base/testing/temp_dir.h"

namespace wy::logtail::filch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FilchTest : public ::testing::Test {
 protected:
  std::string prefix() const { return JoinPath(dir.path(), "wyrelink-gui"); }
  std::string file(int n) const { return prefix() + ".log" + std::to_string(n) + ".txt"; }
  std::string contents(int n) const { return ReadFile(file(n)).value_or("<missing>"); }
  void put(int n, std::string_view text) { ASSERT_FALSE(WriteFile(file(n), text, 0600)); }
  // Moves a file's modification time back by seconds.
  void age(int n, int seconds) {
    std::filesystem::path p(file(n));
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::seconds(seconds));
  }
  std::unique_ptr<Filch> open(Options o = {}) {
    auto f = New(prefix(), o);
    EXPECT_TRUE(f.has_value()) << f.error().Message();
    return f ? std::move(*f) : nullptr;
  }
  // Every line the read-out hands out now, until it has nothing, committing
  // whenever it pauses for that, as the uploader does after each delivery.
  static std::vector<std::string> drain(Filch& f) {
    std::vector<std::string> lines;
    size_t committed = 0;
    for (int i = 0; i < 1000; i++) {
      auto line = f.TryReadLine();
      EXPECT_TRUE(line.has_value()) << line.error().Message();
      if (!line) break;
      if (!*line) {
        if (committed == lines.size()) break;
        f.Commit();
        committed = lines.size();
        continue;
      }
      lines.push_back(**line);
    }
    return lines;
  }

  testing::TempDir dir;
};

TEST_F(FilchTest, FromEmptyFilesWritesFollowTheSwap) {
  auto f = open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Recovered(), 0);
  // Nothing to read: the roles swap, and the next write goes to file 2.
  auto none = f->TryReadLine();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(f->Write("one").has_value());
  EXPECT_EQ(contents(2), "one\n");
  EXPECT_EQ(contents(1), "");
  // Read out on the next swap: file 1 (now alt) is empty, then file 2's lines.
  EXPECT_THAT(drain(*f), ElementsAre("one\n"));
  EXPECT_EQ(contents(2), "");
}

TEST_F(FilchTest, ThePreviousRunsRecordsComeFirst) {
  put(1, "a\nb\nc\n");
  auto f = open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Recovered(), 6);
  auto n = f->Write("new\n");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(contents(2), "new\n");
  // Three old lines, then file 1 is emptied and the roles swap.
  EXPECT_THAT(drain(*f), ElementsAre("a\n", "b\n", "c\n", "new\n"));
  EXPECT_EQ(contents(1), "");
  EXPECT_EQ(contents(2), "");
}

TEST_F(FilchTest, RecordsReadButNotDeliveredSurviveACrash) {
  put(1, "a\nb\n");
  {
    auto f = open();
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Write("c").has_value());
    auto a = f->TryReadLine(), b = f->TryReadLine();
    ASSERT_TRUE(a && *a && b && *b);
    // The end of file 1: it is kept, and the read-out waits for the commit.
    auto none = f->TryReadLine();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(contents(1), "a\nb\n");
    // The process dies here, before the upload went through.
  }
  auto f = open();
  ASSERT_TRUE(f);
  EXPECT_THAT(drain(*f), ElementsAre("a\n", "b\n", "c\n")) << "sent again, none lost";
  EXPECT_EQ(contents(1), "");
  EXPECT_EQ(contents(2), "");
}

TEST_F(FilchTest, BothFilesFullTheNewerIsAppendedToTheOlder) {
  for (int older : {1, 2}) {
    SCOPED_TRACE(older);
    const int newer = 3 - older;
    // The older file's records were not all sent: they stay first.
    put(older, "old 1\nold 2\nold 3\nold 4\n");
    put(newer, "new 1\nnew 2\n");
    age(older, 60);
    auto f = open();
    ASSERT_TRUE(f);
    EXPECT_EQ(contents(older), "old 1\nold 2\nold 3\nold 4\nnew 1\nnew 2\n");
    EXPECT_EQ(contents(newer), "");
    ASSERT_TRUE(f->Write("next").has_value());
    EXPECT_EQ(contents(newer), "next\n");
    EXPECT_THAT(drain(*f),
                ElementsAre("old 1\n", "old 2\n", "old 3\n", "old 4\n", "new 1\n", "new 2\n", "next\n"));
    f.reset();
    std::filesystem::remove(file(1));
    std::filesystem::remove(file(2));
  }
}

TEST_F(FilchTest, ALastLineWithoutNewlineAndEmptyRecords) {
  put(2, "first\nunfinished");
  auto f = open();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("").has_value());
  EXPECT_EQ(contents(1), "\n");
  EXPECT_THAT(drain(*f), ElementsAre("first\n", "unfinished", "\n"));
}

TEST_F(FilchTest, SizeIsCheckedOnThe101stWrite) {
  auto f = open({.ReplaceStderr = false, .MaxFileSize = 1000});
  ASSERT_TRUE(f);
  const std::string record(19, 'r');  // 20 bytes with its newline
  for (int i = 0; i < 100; i++) ASSERT_TRUE(f->Write(record).has_value());
  EXPECT_EQ(contents(1).size(), 2000u);  // over the limit, not checked yet
  ASSERT_TRUE(f->Write("last").has_value());
  // The 100 records moved over file 2 (the read-out), file 1 took the 101st.
  EXPECT_EQ(contents(2).size(), 2000u);
  EXPECT_EQ(contents(1), "last\n");
  auto lines = drain(*f);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.front(), record + "\n");
  EXPECT_EQ(lines.back(), "last\n");
}

TEST_F(FilchTest, ALineTooLongEndsThatFilesReadOut) {
  put(1, "ok\n" + std::string(kMaxLineSize + 10, 'x') + "\nlost\n");
  auto f = open();
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("kept").has_value());
  auto first = f->TryReadLine();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, "ok\n");
  auto bad = f->TryReadLine();
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().Message(), HasSubstr("longer than 65536 bytes"));
  EXPECT_EQ(contents(1), "");  // the rest of that file is gone
  EXPECT_THAT(drain(*f), ElementsAre("kept\n"));
}

TEST_F(FilchTest, StandardErrorFollowsTheFileBeingWritten) {
  auto f = open({.ReplaceStderr = true});
  ASSERT_TRUE(f);
  std::fputs("crash report\n", stderr);
  std::fflush(stderr);
  ASSERT_TRUE(f->Write("record").has_value());
  EXPECT_EQ(contents(1), "crash report\nrecord\n");
  // Each swap moves it: the first read makes file 2 "cur", and so does the
  // last, empty read below (file 1 after file 2, then file 2 again).
  auto first = f->TryReadLine();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(**first, "crash report\n");
  std::fputs("during the read-out\n", stderr);
  std::fflush(stderr);
  EXPECT_EQ(contents(2), "during the read-out\n");
  EXPECT_THAT(drain(*f), ElementsAre("record\n", "during the read-out\n"));
  std::fputs("later\n", stderr);
  std::fflush(stderr);
  EXPECT_EQ(contents(2), "later\n");
  ASSERT_FALSE(f->Close());
  std::fputs("back on the terminal\n", stderr);
  std::fflush(stderr);
  EXPECT_EQ(contents(2), "later\n");
  EXPECT_FALSE(f->Write("after close").has_value());
}

TEST_F(FilchTest, AFolderThatIsNotThereFailsToOpen) {
  auto f = New(JoinPath(dir.path(), "missing", "wyrelink-gui"));
  ASSERT_FALSE(f.has_value());
  EXPECT_THAT(f.error().Message(), ::testing::StartsWith("filch: open "));
}

}  // namespace
}  // namespace wy::logtail::filch
