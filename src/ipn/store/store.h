#pragma once

// The state store: a small persistent key/value store of byte strings. The tray
// keeps its preferences in it ("config.db", key "_prefs"). Every value lives in
// memory; every change rewrites the whole file atomically.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fmt.h"
#include "types/logger/logger.h"

namespace wy::ipn {

// A key of the state store.
using StateKey = std::string;

// Returned by ReadState for a missing key: "no state with given ID".
extern const Error ErrStateNotExist;

class StateStore {
 public:
  virtual ~StateStore() = default;
  virtual std::expected<std::string, Error> ReadState(const StateKey& id) = 0;
  virtual Error WriteState(const StateKey& id, std::string_view bs) = 0;
  virtual std::string String() const = 0;
};

}  // namespace wy::ipn

namespace wy::ipn::store {

using types::logger::Logf;

// The in-memory store ("mem:" paths).
class Store final : public StateStore {
 public:
  std::expected<std::string, Error> ReadState(const StateKey& id) override;
  Error WriteState(const StateKey& id, std::string_view bs) override;
  std::string String() const override { return "mem.Store"; }
  // Replaces the whole map with the content of a store file.
  Error LoadFromJSON(std::string_view data);
  // The map in the store file's format ("{}" when empty).
  std::string ExportToJSON() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> cache_;
};

// The file-backed store.
class FileStore final : public StateStore {
 public:
  std::expected<std::string, Error> ReadState(const StateKey& id) override;
  Error WriteState(const StateKey& id, std::string_view bs) override;
  std::string String() const override { return Sprintf("FileStore(%q)", path_); }
  const std::string& Path() const { return path_; }

 private:
  friend std::expected<std::shared_ptr<StateStore>, Error> NewFileStore(Logf logf, const std::string& path);
  FileStore(std::string path, std::map<std::string, std::string> cache)
      : path_(std::move(path)), cache_(std::move(cache)) {}

  const std::string path_;
  std::shared_mutex mu_;
  std::map<std::string, std::string> cache_;
};

// The store for path: a registered kind when the path starts with its prefix
// ("mem:"), otherwise a file store.
std::expected<std::shared_ptr<StateStore>, Error> New(Logf logf, const std::string& path);
std::expected<std::shared_ptr<StateStore>, Error> NewFileStore(Logf logf, const std::string& path);

using Provider =
    std::function<std::expected<std::shared_ptr<StateStore>, Error>(Logf, const std::string& path)>;
// Adds a store kind for paths starting with prefix. An empty or repeated
// prefix is a programming mistake that ends the process.
void Register(const std::string& prefix, Provider provider);

// Moves the daemon's state file from its older place: returns the path to use.
std::string TryConfigFileMigration(Logf logf, const std::string& oldFile, const std::string& newFile);

// Creates dir (mode 0700, with parents) and, for a folder named "wyrelink",
// restricts it to the current user and the Administrators group on Windows.
Error MkStateDir(const std::string& dir);

// The store file's format: a JSON object of Base64 strings, keys sorted,
// two-space indentation, "{}" when empty, no line end at the end.
std::string encodeStateFile(const std::map<std::string, std::string>& m);
std::expected<std::map<std::string, std::string>, Error> decodeStateFile(std::string_view data);

namespace detail {
// Secures a state folder named "wyrelink" (Windows); nothing elsewhere.
Error secureStateDir(const std::string& dir);
}  // namespace detail

}  // namespace wy::ipn::store
