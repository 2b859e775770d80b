#include "atomicfile/atomicfile.h"
#include "base/fmt.h"
#include "base/os.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"
#include "version/version.h"

namespace wy::gui::launcher::detail {
namespace {

// $XDG_CONFIG_HOME/autostart/wyrelink-gui.desktop (default ~/.config).
std::expected<std::string, Error> entryPath() {
  std::string config = Getenv("XDG_CONFIG_HOME").value_or("");
  if (config.empty()) {
    std::string home = Getenv("HOME").value_or("");
    if (home.empty()) return std::unexpected(Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined"));
    config = JoinPath(home, ".config");
  }
  return JoinPath(config, "autostart", std::string(version::kGUIName) + ".desktop");
}

constexpr std::string_view kExec = "Exec=";

}  // namespace

Error writeEntry(const std::string& command) {
  auto path = entryPath();
  if (!path) return path.error();
  if (Error err = MkdirAll(path->substr(0, path->rfind(kPathSeparator)), 0700)) return err;
  std::string entry =
      "[Desktop Entry]\nType=Application\nName=Wyrelink\nComment=Wyrelink tray\n"
      "Exec=" +
      command + "\nX-GNOME-Autostart-enabled=true\n";
  return atomicfile::WriteFile(*path, entry, 0644);
}

Error removeEntry() {
  auto path = entryPath();
  if (!path) return path.error();
  return RemoveFile(*path);
}

// The Exec line's value, as written.
std::expected<std::string, Error> readEntry() {
  auto path = entryPath();
  if (!path) return std::unexpected(path.error());
  auto data = ReadFile(*path);
  if (!data) return std::unexpected(data.error());
  std::string_view rest = *data;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with(kExec)) return std::string(line.substr(kExec.size()));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::unexpected(Errorf("%s: no Exec line", *path));
}

}  // namespace wy::gui::launcher::detail
