#pragma once

// Small operating-system services used by portable code: the environment,
// files, the process and system error values. One implementation per platform
// (os_linux.cpp, os_windows.cpp); texts are UTF-8 on both.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> Getenv(std::string_view name);
// Sets (or, for nullopt, removes) an environment variable of this process.
Error Setenv(std::string_view name, std::optional<std::string_view> value);

// Files, by UTF-8 path. Errors are PathErrors ("open <path>: <system text>")
// wrapping the system's error, so Is(err, ErrNotExist) works.
std::expected<std::string, Error> ReadFile(const std::string& path);
Error RemoveFile(const std::string& path);
// Creates dir and its missing parents with mode perm (where modes exist); an
// existing directory is no error.
Error MkdirAll(const std::string& dir, int perm);
enum class FileKind { missing, file, directory, symlink, other };
// What is at path; the error is for failures other than "missing". Lstat
// does not follow a final symbolic link (Linux), Stat does.
std::expected<FileKind, Error> Stat(const std::string& path);
std::expected<FileKind, Error> Lstat(const std::string& path);
// Replaces the file's content, creating it with mode perm (where modes exist).
Error WriteFile(const std::string& path, std::string_view data, int perm);

// An exclusive, non-waiting lock on a file, held until destroyed. Child
// processes never inherit it.
class FileLock {
 public:
  virtual ~FileLock() = default;
};
// Takes the lock on path (the file is created if missing); fails at once when
// another holder has it.
std::expected<std::unique_ptr<FileLock>, Error> TryLockFile(const std::string& path);

// The platform's path separator, and whether c separates path elements there
// (Windows takes '/' as well).
extern const char kPathSeparator;
bool IsPathSeparator(char c);
// dir and name with one separator between them; name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);
template <class... More>
std::string JoinPath(std::string_view dir, std::string_view name, const More&... more) {
  return JoinPath(JoinPath(dir, name), more...);
}

// This process's id.
uint32_t Getpid();
// The platform's name in messages ("windows", "linux").
std::string_view OSName();

// Sentinels that system errors wrap, so callers can test for them with Is.
extern const Error ErrNotExist;    // "file does not exist"
extern const Error ErrExist;       // "file already exists"
extern const Error ErrPermission;  // "permission denied"

// The system's error for code (errno on Linux, a Win32 error code on Windows),
// with the system's text, wrapping the matching sentinel above if any.
Error SysError(long code);

// Hands the heap's free pages back to the system. A large network map is
// decoded on one thread and replaced wholesale by the next: without this the
// freed blocks stay counted against the process.
void ReleaseFreeMemory();
// Sets the heap up for a program that runs for days: big blocks (a map's
// message, its JSON) get pages of their own, which go back to the system when
// freed, and freed memory is handed back early, so the process keeps what it
// uses rather than its peaks. Called once, first thing in main.
void KeepHeapSmall();
// The calling thread's last system error (errno / GetLastError()).
Error LastSysError();
// "op path: err", wrapping err: the form of file operation errors.
Error PathError(std::string_view op, std::string_view path, const Error& err);

}  // namespace wy
