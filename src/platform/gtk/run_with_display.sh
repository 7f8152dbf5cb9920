#!/bin/sh
# Runs a test program with a display: the current one when DISPLAY is set, else a private
# Xvfb server. Exit 77 (skipped) when neither is possible, or when the program itself cannot
# open the display; under CI=true both are failures, because a CI run that skips every
# real-page test would pass without testing them.
skip() {
  if [ "$CI" = "true" ]; then
    echo "$1: failed (CI=true)" >&2
    exit 1
  fi
  echo "$1: skipped" >&2
  exit 77
}
if [ -n "$DISPLAY" ]; then
  "$@"
else
  if ! command -v xvfb-run >/dev/null 2>&1; then
    skip "no DISPLAY and no xvfb-run"
  fi
  xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
fi
rc=$?
if [ "$rc" -eq 77 ]; then
  skip "the display could not be opened"
fi
exit "$rc"
