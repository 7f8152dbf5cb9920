// The nerovo command: `nerovo run <bundle>` shows the app in the real web view; `nerovo
// bridge <bundle>` runs the host without a web view; `nerovo create <folder>` writes a new
// app from a template; `nerovo package <bundle>` makes an app's Debian package.
#include <cstdio>
#include <string>
#include <vector>

#include "app/bridge_command_line.h"
#include "app/create_command_line.h"
#include "app/package_command_line.h"
#include "app/run_command_line.h"
#include "platform/startup_timeline.h"

namespace {

// Printed to stdout when help is asked for, and to stderr with exit status 2 for a missing or
// unknown command.
constexpr const char* kHelp =
    "usage: nerovo <command> [arguments]\n"
    "\n"
    "  nerovo create DIR [--id org.example.app] [--name \"My App\"] [--template blank|showcase]\n"
    "      writes a new app bundle into the new or empty folder DIR\n"
    "  nerovo run <bundle> [--data-dir DIR] [--size WxH] [--screenshot FILE.png]\n"
    "             [--exit-after-load [SECONDS]] [--inspect[=PORT]] [--quiet-console] [--watch]\n"
    "             [--automation] [--open-url URL]... [URL]...\n"
    "      opens the app in a window with the real web view; the page's handleOpenURL gets each\n"
    "      URL. An app runs once per session bus: launched again, it hands the URLs to the\n"
    "      running instance, which shows its window, and exits 0. Runs with --data-dir,\n"
    "      NEROVO_DATA_DIR, --exit-after-load or --automation, and runs without a session bus,\n"
    "      are instances of their own\n"
    "  nerovo package <bundle> [--out DIR]\n"
    "      writes the app's Debian package, <package>_<version>_all.deb, into DIR (default: here)\n"
    "  nerovo bridge <bundle> [--data-dir DIR] [--linger SECONDS]\n"
    "      runs the app's native side without a web view: bridge commands as JSON lines on\n"
    "      stdin, every script the host evaluates on stdout\n"
    "  nerovo --help\n"
    "      prints this text\n";

}  // namespace

int main(int argc, char** argv) {
  // The first mark of the startup timeline, set before any argument is looked at.
  NROStartupMark("main");
  // argv[0], the program's path, is dropped, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string command = args.empty() ? "" : args[0];
  // The args.empty() guard keeps begin() + 1 from going past end() when no command was given.
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  // Each subcommand gets only the arguments after its name, and its return value becomes the exit
  // status.
  if (command == "bridge") return NROBridgeCommandLine::run(rest);
  if (command == "run") return NRORunCommandLine::run(rest);
  if (command == "create") return NROCreateCommandLine::run(rest);
  if (command == "package") return NROPackageCommandLine::run(rest);
  // Help is matched only as the command itself, so `nerovo run --help` goes to the run command's
  // own parser.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // An empty command, as when nerovo runs with no arguments, also ends here: usage on stderr and
  // status 2.
  std::fputs(kHelp, stderr);
  return 2;
}
