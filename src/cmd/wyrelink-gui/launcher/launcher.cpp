#include "cmd/wyrelink-gui/launcher/launcher.h"

#include "base/fmt.h"
#include "paths/paths.h"

namespace wy::gui::launcher {

std::expected<std::string, Error> detail::launchCommand() {
  // Determined once: the running executable does not move.
  static const std::expected<std::string, Error> command = []() -> std::expected<std::string, Error> {
    auto exe = paths::Executable();
    if (!exe) return std::unexpected(exe.error());
    return Sprintf("\"%s\" -startup", *exe);
  }();
  return command;
}

Error CreateLaunchFile(bool enable) {
  auto command = detail::launchCommand();
  if (!command) return command.error();
  return enable ? detail::writeEntry(*command) : detail::removeEntry();
}

bool HasLaunched() {
  auto command = detail::launchCommand();
  if (!command) return false;
  auto entry = detail::readEntry();
  return entry && *entry == *command;
}

}  // namespace wy::gui::launcher
