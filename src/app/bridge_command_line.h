// `nerovo bridge <bundle> [--data-dir DIR] [--linger SECONDS]`: the whole host without a
// web view. Reads JSON lines on stdin (a command array, a batch of command arrays, or an
// event object that drives the platform) and prints every script the host evaluates as
// one line {"eval": "<script>"} on stdout, in evaluation order; logs go to stderr. At the
// end of input it waits until the bridge is idle (at most the linger time) and exits 0.
// Memory stays bounded however long the session: scripts are printed, not kept, and input
// is read only as fast as the host handles it.
// Runs on the thread that calls it, which becomes the main thread.
#pragma once

#include <string>
#include <vector>

class NROBridgeCommandLine {
 public:
  // The exit status: 0 after the end of input, 2 for bad arguments or a bad bundle.
  static int run(const std::vector<std::string>& arguments);
};
