#include "base/exit.h"
#include "base/os.h"
#include "cmd/wyrelink-gui/entry/entry.h"
#include "cmd/wyrelink-gui/entry/process_args.h"

int main(int argc, char** argv) {
  wy::KeepHeapSmall();
  wy::Exit(wy::gui::Main(wy::gui::processArgs(argc, argv)));
}
