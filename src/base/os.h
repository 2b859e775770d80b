#pragma once

// Small operating-system services used by portable code: the environment and
// system error values. One implementation per platform (os_linux.cpp,
// os_windows.cpp); texts are UTF-8 on both.

#include <expected>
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
// The calling thread's last system error (errno / GetLastError()).
Error LastSysError();
// "op path: err", wrapping err: the form of file operation errors.
Error PathError(std::string_view op, std::string_view path, const Error& err);

}  // namespace wy
