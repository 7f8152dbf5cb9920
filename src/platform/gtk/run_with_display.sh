#!/bin/sh
# Runs a test program with a display: the current one when DISPLAY is set, else a private
# Xvfb server. Exit 77 (skipped) when neither is possible.
if [ -n "$DISPLAY" ]; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "no DISPLAY and no xvfb-run: skipped" >&2
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
