#include "cmd/wyrelink-gui/entry/process_args.h"

namespace wy::gui {

std::vector<std::string> processArgs(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

}  // namespace wy::gui
