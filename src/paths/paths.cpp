#include "paths/paths.h"

#include "base/os.h"

namespace wy::paths {

std::expected<std::string, Error> ConfigDir() {
  auto appData = RoamingAppData();
  if (!appData) return std::unexpected(appData.error());
  return JoinPath(*appData, kConfigDirName);
}

}  // namespace wy::paths
