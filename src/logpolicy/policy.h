#pragma once

// The one place that decides where the process's log goes. At start-up the
// tray calls New: from then on every line of the standard logger is rewritten
// (keywords.h), echoed to the console, kept in the disk buffer and uploaded
// under the program's persistent log identity. At exit, Shutdown flushes.
//
//   auto policy = logpolicy::New(logtail::kNodeCollection);
//   ...
//   logpolicy::Shutdown(policy, deadline);   // deadline: a Context

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logtail/id.h"
#include "logtail/logtail.h"

namespace wy::logpolicy {

struct Policy {
  std::shared_ptr<logtail::Logger> Logtail;
  logtail::PublicID PublicID;
};

// What New takes from the process; every field has the process's own value
// by default, tests replace them.
struct Options {
  // The command line, program path first, for the start line.
  std::vector<std::string> Args;
  // The program's command name ("wyrelink-gui"); it names the files.
  std::string CmdName;
  // The running executable's file name ("wyrelink-gui.exe").
  std::string ExeName;
  // The HTTP client for uploads to a host under a base URL (whose scheme,
  // host and port choose the proxy).
  std::function<std::shared_ptr<logtail::HTTPClient>(const std::string& host, const std::string& baseURL)>
      NewTransport;
  // The log target (getLogTarget by default).
  std::function<std::string()> LogTarget;
  // The log service's host (the build's setting by default); empty: none.
  std::optional<std::string> LogHost;
};

// Never fails: every problem is logged and worked around.
Policy New(std::string_view collection, Options opts = {});

// Flushes what is queued until ctx ends; nothing to do without an uploader.
Error Shutdown(const Policy& p, const Context& ctx);

// The upload base address set by WY_LOG_TARGET or, when that is unset, by the
// LogTarget value of the machine-wide settings key (Windows only); read once.
std::string getLogTarget();

namespace detail {
// getLogTarget's rule: the environment when set, even empty; else the registry.
std::string logTargetFrom(const std::optional<std::string>& env,
                          const std::function<std::string()>& registry);
// "Program starting: v<version>, <tool chain>: {"arg", ...}".
std::string startLine(std::string_view version, std::string_view toolchain,
                      const std::vector<std::string>& args);
// The compiler that built this program, "gcc 12.2.0".
std::string toolchain();
// The host of an http(s) address, without its port; empty when there is none.
std::string hostOf(std::string_view url);
}  // namespace detail

}  // namespace wy::logpolicy
