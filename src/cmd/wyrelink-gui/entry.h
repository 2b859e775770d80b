#pragma once

// The program's entry: chooses the role by the first argument, prepares what
// all roles share and, in the tray role, keeps one tray process per user.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::gui {

// A command of the command table; takes the arguments after the first.
using CommandFn = std::function<Error(const std::vector<std::string>& args)>;

// "/install", "/uninstall" and "/gui"; a row without a function fails with
// "%s not available on %v".
const std::map<std::string, CommandFn>& commandTable();

// Runs the program with its arguments (without the program name). Returns
// the exit status; the tray role usually ends the process itself.
int Main(const std::vector<std::string>& args);

// Platform services of the entry.
namespace platform {
// Marks the process as aware of screen scaling; the error names the failure.
Error setDPIAware();
// Makes the standard streams work whichever way the process was started.
void fixConsole();
// The user's roaming application-data folder.
std::expected<std::string, Error> roamingAppData();
// Joins a folder and a name with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);
uint32_t currentPid();
// The platform's name in messages ("windows", "linux").
std::string_view osName();

// An exclusive, non-waiting lock on a file, held until destroyed. Child
// processes never inherit it.
class FileLock {
 public:
  virtual ~FileLock() = default;
};
std::expected<std::unique_ptr<FileLock>, Error> tryLockFile(const std::string& path);
// Replaces the file's content, creating it with mode 0644.
Error writeFile0644(const std::string& path, std::string_view content);
}  // namespace platform

}  // namespace wy::gui
