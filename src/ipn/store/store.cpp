#include "ipn/store/store.h"

#include "atomicfile/atomicfile.h"
#include "base/base64.h"
#include "base/json.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/strings.h"
#include "types/jsonx/value.h"

namespace wy::ipn {

const Error ErrStateNotExist = Error::New("no state with given ID");

}  // namespace wy::ipn

namespace wy::ipn::store {
namespace {

constexpr int kFileMode = 0600;
constexpr int kDirMode = 0700;
// The daemon's folder in the environment's data folders.
constexpr std::string_view kDaemonDirName = "Wyrelink";

std::mutex& registryMu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, Provider>& registry() {
  static std::map<std::string, Provider> r;
  return r;
}

// Filled once, on first use.
void registerDefaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register("mem:", [](Logf, const std::string&) -> std::expected<std::shared_ptr<StateStore>, Error> {
      return std::make_shared<Store>();
    });
  });
}

std::string dirOf(const std::string& path) {
  size_t i = path.find_last_of("/\\");
  if (i == std::string::npos) return ".";
  return i == 0 ? path.substr(0, 1) : path.substr(0, i);
}

// The daemon's state file and its older place, from the environment.
std::string envPath(const char* var) {
  std::string base = Getenv(var).value_or("");
  return base.empty() ? std::string() : JoinPath(base, kDaemonDirName, "server-state.conf");
}

// A missing key holds an empty value.
bool holds(const std::map<std::string, std::string>& m, const std::string& id, std::string_view bs) {
  auto it = m.find(id);
  return it == m.end() ? bs.empty() : it->second == bs;
}

}  // namespace

std::string encodeStateFile(const std::map<std::string, std::string>& m) {
  if (m.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    (void)types::jsonx::Encode(types::jsonx::Value(k), out, {.htmlSafe = false, .replaceBadUtf8 = true});
    out += ": \"";
    base64::Encode(out, v);
    out += '"';
  }
  out += "\n}";
  return EscapeJSONForHTML(out);
}

std::expected<std::map<std::string, std::string>, Error> decodeStateFile(std::string_view data) {
  types::jsonx::Value j;
  if (types::jsonx::DecodeText(data, j)) {
    return std::unexpected(Error::New("invalid character in state file: not JSON"));
  }
  std::map<std::string, std::string> m;
  if (j.IsNull()) return m;
  if (!j.IsObject()) {
    return std::unexpected(
        Errorf("json: cannot unmarshal %s into Go value of type map[string][]uint8", j.TypeName()));
  }
  for (auto& [k, v] : j.AsObject()) {
    if (v.IsNull()) {
      m[k] = "";
      continue;
    }
    if (!v.IsString()) {
      return std::unexpected(
          Errorf("json: cannot unmarshal %s into Go value of type []uint8 (key %q)", v.TypeName(), k));
    }
    auto bytes = base64::Decode(v.AsString());
    if (!bytes) return std::unexpected(bytes.error());
    m[k] = std::move(*bytes);
  }
  return m;
}

// The in-memory store.

std::expected<std::string, Error> Store::ReadState(const StateKey& id) {
  std::lock_guard lock(mu_);
  auto it = cache_.find(id);
  if (it == cache_.end()) return std::unexpected(ErrStateNotExist);
  return it->second;
}

Error Store::WriteState(const StateKey& id, std::string_view bs) {
  std::lock_guard lock(mu_);
  cache_[id] = std::string(bs);
  return {};
}

Error Store::LoadFromJSON(std::string_view data) {
  auto m = decodeStateFile(data);
  if (!m) return m.error();
  std::lock_guard lock(mu_);
  cache_ = std::move(*m);
  return {};
}

std::string Store::ExportToJSON() const {
  std::lock_guard lock(mu_);
  return encodeStateFile(cache_);
}

// The file store.

std::expected<std::string, Error> FileStore::ReadState(const StateKey& id) {
  std::shared_lock lock(mu_);
  auto it = cache_.find(id);
  if (it == cache_.end()) return std::unexpected(ErrStateNotExist);
  return it->second;
}

Error FileStore::WriteState(const StateKey& id, std::string_view bs) {
  std::unique_lock lock(mu_);
  if (holds(cache_, id, bs)) return {};
  cache_[id] = std::string(bs);
  // A failed write keeps the new value in the cache; the file keeps the old content.
  return atomicfile::WriteFile(path_, encodeStateFile(cache_), kFileMode);
}

std::expected<std::shared_ptr<StateStore>, Error> NewFileStore(Logf logf, const std::string& path) {
  if (Error err = MkStateDir(dirOf(path)))
    return std::unexpected(Errorf("creating state directory: %w", err));
  auto data = ReadFile(path);
  if (data && data->empty()) {
    logf("store.NewFileStore(%q): file empty; treating it like a missing file [warning]", path);
    data = std::unexpected(ErrNotExist);
  }
  if (!data) {
    if (!Is(data.error(), ErrNotExist)) return std::unexpected(data.error());
    if (Error err = atomicfile::WriteFile(path, "{}", kFileMode)) return std::unexpected(err);
    return std::shared_ptr<StateStore>(new FileStore(path, {}));
  }
  auto m = decodeStateFile(*data);
  if (!m) return std::unexpected(m.error());
  return std::shared_ptr<StateStore>(new FileStore(path, std::move(*m)));
}

void Register(const std::string& prefix, Provider provider) {
  if (prefix.empty()) stdlog::Fatal("prefix is empty");
  std::lock_guard lock(registryMu());
  if (registry().contains(prefix)) stdlog::Fatalf("%q already registered", prefix);
  registry().emplace(prefix, std::move(provider));
}

std::expected<std::shared_ptr<StateStore>, Error> New(Logf logf, const std::string& path) {
  registerDefaults();
  Provider provider;
  {
    std::lock_guard lock(registryMu());
    for (const auto& [prefix, p] : registry()) {
      if (path.starts_with(prefix)) {
        provider = p;
        break;
      }
    }
  }
  if (provider) return provider(logf, path);
  std::string use = path;
  if (std::string def = envPath("ProgramData"); !def.empty() && path == def) {
    if (std::string old = envPath("LocalAppData"); !old.empty())
      use = TryConfigFileMigration(logf, old, path);
  }
  return NewFileStore(logf, use);
}

std::string TryConfigFileMigration(Logf logf, const std::string& oldFile, const std::string& newFile) {
  auto kind = Stat(newFile);
  if (kind && *kind != FileKind::missing) return newFile;
  if (!kind) {
    logf("TryConfigFileMigration failed; new file: %v", kind.error());
    return newFile;
  }
  auto contents = ReadFile(oldFile);
  if (!contents) return newFile;
  if (Error err = MkStateDir(dirOf(newFile))) {
    logf("TryConfigFileMigration failed; MkStateDir: %v", err);
    return oldFile;
  }
  if (Error err = atomicfile::WriteFile(newFile, *contents, kFileMode)) {
    Error rmErr = RemoveFile(newFile);
    if (rmErr && !Is(rmErr, ErrNotExist)) {
      logf("TryConfigFileMigration failed; write newFile no cleanup: %v, remove err: %v", err, rmErr);
    } else {
      logf("TryConfigFileMigration failed; write newFile: %v", err);
    }
    return oldFile;
  }
  logf("TryConfigFileMigration: successfully migrated: from %v to %v", oldFile, newFile);
  return newFile;
}

Error MkStateDir(const std::string& dir) {
  if (Error err = MkdirAll(dir, kDirMode)) return err;
  auto kind = Stat(dir);
  if (!kind) return kind.error();
  if (*kind != FileKind::directory) return PathError("mkdir", dir, Error::New("invalid argument"));
  std::string_view last = dir;
  while (last.size() > 1 && (last.back() == '/' || last.back() == '\\')) last.remove_suffix(1);
  if (size_t i = last.find_last_of("/\\"); i != std::string_view::npos) last.remove_prefix(i + 1);
  if (ToLower(last) != ToLower(kDaemonDirName)) return {};
  return detail::secureStateDir(dir);
}

}  // namespace wy::ipn::store
