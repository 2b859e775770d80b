#include <chrono>

#include "base/fmt.h"
#include "base/testing/child_process.h"
#include "tests/integration/tray_click.h"

namespace wy::testing {

Error ClickTrayRow(int pid, uint32_t row, const std::vector<std::string>& env) {
  ProcessOptions o;
  o.args = {"call",
            "--session",
            "--dest",
            Sprintf("org.kde.StatusNotifierItem-%d-1", pid),
            "--object-path",
            "/MenuBar",
            "--method",
            "com.canonical.dbusmenu.Event",
            Sprintf("%d", row),
            "clicked",
            "<int32 0>",
            "0"};
  o.env = env;
  o.mergeStderr = true;
  auto p = ChildProcess::Start("/usr/bin/gdbus", o);
  if (!p) return p.error();
  auto code = (*p)->Wait(std::chrono::seconds(30));
  if (!code) return code.error();
  if (*code != 0) return Errorf("gdbus: exit %d: %s", *code, (*p)->OutputText());
  return {};
}

}  // namespace wy::testing
