/*
 * Exercises the state stores through New, the path users take, and checks both the values returned
 * and the exact bytes on disk. The fixture gives each test its own folder, a path two levels below
 * it, and a recorder for log lines. Tests plant files with write, open a store on the path, and
 * compare what read returns. The migration and folder helpers are tested on the same fixture.
 */
#include "ipn/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/os.h"

namespace wy::ipn::store {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// The returned Logf captures this, so the recorder must outlive the stores that log through it and
// must not be moved meanwhile.
struct logRecorder {
  std::vector<std::string> lines;
  Logf logf() {
    return Logf([this](std::string_view f, std::span<const FmtArg> a) { lines.push_back(Vsprintf(f, a)); });
  }
};

class FileStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the running test keeps tests apart, and clearing it first drops
    // leftovers of an aborted run. The parent of path is not created here, so a file store has to
    // create it.
    dir = fs::temp_directory_path() /
          ("wy-store-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir);
    path = (dir / "WyrelinkGUI" / "config.db").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // A file that can't be opened reads as an empty string, so this alone can't tell a missing file
  // from an empty one.
  static std::string read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void write(const std::string& p, std::string_view data) {
    fs::create_directories(fs::path(p).parent_path());
    // The temporary stream is closed at the end of the statement, so the data is on disk before
    // the caller opens a store.
    std::ofstream(p, std::ios::binary) << data;
  }
  std::shared_ptr<StateStore> open() {
    // A failure is recorded and gives nullptr, which the caller has to check before using the
    // store.
    auto s = New(rec.logf(), path);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().Message());
    return s ? *s : nullptr;
  }

  fs::path dir;
  std::string path;
  logRecorder rec;
};

TEST_F(FileStoreTest, MissingFileBecomesEmptyObject) {
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(read(path), "{}");
  auto v = s->ReadState("_prefs");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), ErrStateNotExist);
  EXPECT_EQ(v.error().Message(), "no state with given ID");
  EXPECT_EQ(s->String(), Sprintf("FileStore(%q)", path));
}

TEST_F(FileStoreTest, FileFormatSortedIndentedBase64) {
  auto s = open();
  ASSERT_FALSE(s->WriteState("k", "abc"));
  EXPECT_EQ(read(path), "{\n  \"k\": \"YWJj\"\n}");
  ASSERT_FALSE(s->WriteState("b", "1"));
  // The explicit length is needed: a plain "\0" literal would convert to a string of no bytes. One
  // zero byte encodes as "AA==". Keys go in as k, b, a and must come out sorted.
  ASSERT_FALSE(s->WriteState("a", std::string("\0", 1)));
  EXPECT_EQ(read(path), "{\n  \"a\": \"AA==\",\n  \"b\": \"MQ==\",\n  \"k\": \"YWJj\"\n}");
  EXPECT_EQ(*s->ReadState("a"), std::string("\0", 1));

  // A second store reads what the first wrote.
  auto again = New(rec.logf(), path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*(*again)->ReadState("k"), "abc");
}

TEST_F(FileStoreTest, UnchangedWritesTouchNothing) {
  auto s = open();
  ASSERT_FALSE(s->WriteState("k", "v"));
  // "dg==" is the Base64 of "v", so the planted file agrees with the cached value and differs only
  // in its trailing blanks.
  write(path, "{\n  \"k\": \"dg==\"\n}  ");  // a marker: rewritten files lose the trailing blanks
  ASSERT_FALSE(s->WriteState("k", "v")) << "the same value again";
  ASSERT_FALSE(s->WriteState("missing", "")) << "an empty value under a missing key";
  EXPECT_EQ(read(path), "{\n  \"k\": \"dg==\"\n}  ");
  EXPECT_FALSE(s->ReadState("missing").has_value());
}

TEST_F(FileStoreTest, EmptyFileIsTreatedAsMissingWithWarning) {
  write(path, "");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(read(path), "{}");
  EXPECT_THAT(rec.lines,
              ElementsAre(Sprintf(
                  "store.NewFileStore(%q): file empty; treating it like a missing file [warning]", path)));
}

TEST_F(FileStoreTest, BadContentFailsAndIsKept) {
  // A number instead of a string, an array at the top, invalid Base64 and a truncated object. Each
  // must make New fail and leave the file byte for byte as it was.
  for (std::string bad : {"{\"k\": 5}", "[]", "{\"k\": \"%%%\"}", "{"}) {
    write(path, bad);
    auto s = New(rec.logf(), path);
    EXPECT_FALSE(s.has_value()) << bad;
    EXPECT_EQ(read(path), bad);
  }
  // Unlike the cases above, a JSON null is accepted and gives a store without keys.
  write(path, "null");
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->ReadState("k").has_value());
}

TEST_F(FileStoreTest, FailedWriteKeepsCacheAndOldFile) {
  auto s = open();
  ASSERT_FALSE(s->WriteState("k", "old"));
  std::string before = read(path);
  // Replace the file by a folder: the rename over it fails.
  fs::remove(path);
  // The folder gets a child, so it isn't empty, and finding that child later shows that the failed
  // write left it alone.
  fs::create_directories(fs::path(path) / "blocker");
  Error err = s->WriteState("k", "new");
  ASSERT_TRUE(err);
  // An error from WriteState therefore means "not saved to disk", not "value refused".
  EXPECT_EQ(*s->ReadState("k"), "new") << "the cache keeps the new value";
  EXPECT_TRUE(fs::is_directory(fs::path(path) / "blocker"));
  for (auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
    EXPECT_EQ(e.path().filename(), "config.db") << "no temporary file left";
  }
}

TEST_F(FileStoreTest, MemoryStoreTouchesNoFile) {
  auto s = New(rec.logf(), "mem:" + path);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*s)->String(), "mem.Store");
  ASSERT_FALSE((*s)->WriteState("b", "x"));
  // The memory store keeps an empty value under a new key, as the export below shows, while the
  // file store ignores such a write.
  ASSERT_FALSE((*s)->WriteState("a", ""));
  EXPECT_FALSE(fs::exists(dir));
  auto* mem = dynamic_cast<Store*>(s->get());
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->ExportToJSON(), "{\n  \"a\": \"\",\n  \"b\": \"eA==\"\n}");
  // Loading replaces the map instead of merging into it, so both keys are gone afterwards.
  ASSERT_FALSE(mem->LoadFromJSON("{}"));
  EXPECT_EQ(mem->ExportToJSON(), "{}");
  EXPECT_TRUE(mem->LoadFromJSON("{\"a\": 1}"));
}

TEST_F(FileStoreTest, MigrationCopiesOnceAndKeepsTheOldFile) {
  std::string oldFile = (dir / "old" / "server-state.conf").string();
  std::string newFile = (dir / "new" / "Wyrelink" / "server-state.conf").string();
  // With neither file present the new path is still the answer, and nothing is logged.
  EXPECT_EQ(TryConfigFileMigration(rec.logf(), oldFile, newFile), newFile) << "nothing to migrate";
  EXPECT_TRUE(rec.lines.empty());

  write(oldFile, "{\"k\": \"dg==\"}");
  EXPECT_EQ(TryConfigFileMigration(rec.logf(), oldFile, newFile), newFile);
  EXPECT_EQ(read(newFile), "{\"k\": \"dg==\"}");
  EXPECT_TRUE(fs::exists(oldFile));
  EXPECT_THAT(rec.lines, ElementsAre(Sprintf("TryConfigFileMigration: successfully migrated: from %v to %v",
                                             oldFile, newFile)));

  // Changing the old file would expose a second copy, because the new file would then read
  // "changed".
  write(oldFile, "changed");
  EXPECT_EQ(TryConfigFileMigration(rec.logf(), oldFile, newFile), newFile);
  EXPECT_EQ(read(newFile), "{\"k\": \"dg==\"}") << "an existing new file is never overwritten";
  EXPECT_EQ(rec.lines.size(), 1u);
}

TEST_F(FileStoreTest, MkStateDirRefusesAFile) {
  write((dir / "f").string(), "x");
  Error err = MkStateDir((dir / "f").string());
  ASSERT_TRUE(err);
  EXPECT_FALSE(MkStateDir((dir / "a" / "b" / "wyrelink").string())) << "creates parents, secures the folder";
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "wyrelink"));
}

}  // namespace
}  // namespace wy::ipn::store
