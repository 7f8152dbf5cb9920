// The nerovo command: `nerovo run <bundle>` shows the app in the real web view; `nerovo
// bridge <bundle>` runs the host without a web view.
#include <cstdio>
#include <string>
#include <vector>

#include "app/bridge_command_line.h"
#include "app/run_command_line.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "bridge") {
    return NROBridgeCommandLine::run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (!args.empty() && args[0] == "run") {
    return NRORunCommandLine::run(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  std::fprintf(stderr,
               "usage: nerovo run <bundle> [--data-dir DIR] [--size WxH] [--screenshot FILE.png] "
               "[--exit-after-load [SECONDS]] [--open-url URL]...\n"
               "       nerovo bridge <bundle> [--data-dir DIR] [--linger SECONDS]\n");
  return 2;
}
