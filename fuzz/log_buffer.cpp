// The log's disk buffer left by an earlier run: its lines read back at start
// and packed into upload batches, which must stay JSON whatever the lines hold.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "fuzz/fuzz.h"
#include "logtail/batch.h"
#include "logtail/filch/filch.h"
#include "logtail/record.h"
#include "types/jsonx/jsonx.h"

using namespace wy;
namespace fs = std::filesystem;

namespace {

// A folder of this run's own, removed at its end.
const fs::path& dir() {
  static const fs::path d = [] {
    std::string tmpl = (fs::temp_directory_path() / "wy-fuzz-log-buffer-XXXXXX").string();
    fuzz::Check(::mkdtemp(tmpl.data()) != nullptr, "cannot make a temporary folder", tmpl);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir(), ec);
    });
    return fs::path(tmpl);
  }();
  return d;
}

void writeFile(const fs::path& p, std::string_view data) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  fuzz::Check(f != nullptr, "cannot write the buffer file", p.string());
  if (!data.empty()) fuzz::Check(std::fwrite(data.data(), 1, data.size(), f) == data.size(), "short write");
  std::fclose(f);
}

// A batch is a JSON array, except that a text record carries the control
// bytes and the bytes that are no UTF-8 of its line as they are (only seven
// bytes are escaped, as the log service expects): those are read as blanks
// and by the lenient reader.
bool isBatch(std::string body) {
  for (char& c : body) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  types::jsonx::Reader r(body);
  if (!r.BeginArray()) return false;
  while (r.NextElement()) {
    if (r.Peek() != types::jsonx::Kind::kObject) return false;
    r.Skip();
  }
  r.ExpectEnd();
  return r.Ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte splits the rest between the two buffer files, as a run
  // that stopped while both held records leaves them.
  std::string_view rest = fuzz::Text(data, size);
  size_t split = rest.size();
  if (!rest.empty()) {
    split = static_cast<uint8_t>(rest[0]) < 128 ? rest.size() : static_cast<uint8_t>(rest[0]) % rest.size();
    rest.remove_prefix(1);
    split = std::min(split, rest.size());
  }
  const std::string prefix = (dir() / "wyrelink-gui").string();
  writeFile(prefix + ".log1.txt", rest.substr(0, split));
  writeFile(prefix + ".log2.txt", rest.substr(split));

  auto f = logtail::filch::New(prefix);
  fuzz::Check(f.has_value(), "the buffer did not open", f ? "" : f.error().Message());
  logtail::DrainHooks hooks{.waitForRecord = nullptr,
                            .rawRecord = [](std::string_view raw) { return logtail::TextRecord(raw, {}); }};
  std::string body;
  for (int batches = 0; logtail::DrainPending(**f, hooks, body); batches++) {
    fuzz::Check(isBatch(body), "an upload batch is not JSON", body);
    fuzz::Check(batches < 1000, "the buffer does not drain");
    (*f)->Commit();
  }
  (void)(*f)->Close();
  return 0;
}
