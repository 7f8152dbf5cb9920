#!/usr/bin/env bash
# An app as its users get it, with the installed Nerovo: `nerovo package` makes the app's
# Debian package, apt-get installs it, its launcher starts the app, `xdg-open` of a link of the
# app's scheme reaches the running page's handleOpenURL, and a second launch leaves one process
# of the app; the package is purged at the end, whatever happened.
# Usage: installed_package_test.sh <bundle> <scheme>. Needs root, nerovo on PATH (the one under
# test), a display (run_with_display.sh) and a session bus of its own (dbus-run-session). The
# user's own files are not touched: xdg-open's choice of handler and the app's data live in a
# temporary home.
set -euo pipefail
bundle=$(realpath "$1")
scheme=$2
work=$(mktemp -d)
package=""
app=""

fail() {
  echo "installed_package_test: $*" >&2
  [ ! -f "$work/app.log" ] || sed 's/^/  app: /' "$work/app.log" >&2
  exit 1
}
cleanup() {
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    kill "$app"
    wait "$app" 2>/dev/null || true
  fi
  if [ -n "$package" ] && dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs a package)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run it under dbus-run-session)"

# The generic desktop, named so that xdg-open does not guess one from the bus or the X server:
# it opens a link with the default handler of the scheme's x-scheme-handler type, which
# xdg-mime sets in this home's mimeapps.list, and runs that desktop entry's Exec.
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg XDG_CURRENT_DESKTOP=X-Generic
unset DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID BROWSER
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

nerovo package "$bundle" --out "$work" >/dev/null 2>"$work/package.log" || {
  cat "$work/package.log" >&2
  fail "nerovo package failed"
}
deb=$(find "$work" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || fail "nerovo package wrote no .deb"
package=$(dpkg-deb -f "$deb" Package)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null

entry=$(dpkg -L "$package" | grep '^/usr/share/applications/.*\.desktop$' | head -n 1)
[ -n "$entry" ] || fail "$package installed no desktop entry"
identifier=$(basename "$entry" .desktop)
command=$(sed -n 's/^Exec=\([^ ]*\) %u$/\1/p' "$entry")
[ -x "/usr/bin/$command" ] || fail "the desktop entry's Exec names no installed launcher ($command)"
# dpkg's trigger ran update-desktop-database: the system's database knows the scheme.
grep -q "^x-scheme-handler/$scheme=.*$identifier.desktop" /usr/share/applications/mimeinfo.cache ||
  fail "the desktop database has no handler for $scheme"
xdg-mime default "$identifier.desktop" "x-scheme-handler/$scheme"
[ "$(xdg-mime query default "x-scheme-handler/$scheme")" = "$identifier.desktop" ] ||
  fail "xdg-mime does not name $identifier.desktop for $scheme"

wait_for() {  # <text in the app's log> <what it means>
  local limit=$((SECONDS + 120))
  until grep -qF -- "$1" "$work/app.log"; do
    kill -0 "$app" 2>/dev/null || fail "the app ended before $2"
    [ "$SECONDS" -lt "$limit" ] || fail "no $2 in time"
    sleep 0.2
  done
}
# As the desktop's launcher starts it.
"$command" 2>"$work/app.log" &
app=$!
wait_for "nerovo run: the page is ready" "ready page"

# A link of the scheme, opened the desktop's way: xdg-open runs the desktop entry's Exec with
# the URL, that launch hands it to the running app and ends.
xdg-open "$scheme://hello" 2>"$work/xdg-open.log" || {
  cat "$work/xdg-open.log" >&2
  fail "xdg-open $scheme://hello failed"
}
wait_for "[page] log: opened $scheme://hello (" "handleOpenURL call for $scheme://hello"

# A second launch from the launcher: it ends at once with 0, and one process of the app is left.
"$command" 2>"$work/second.log" || fail "the second launch exited with $?"
grep -q "is running already" "$work/second.log" || fail "the second launch did not hand over: $(cat "$work/second.log")"
processes=0
for cmdline in /proc/[0-9]*/cmdline; do
  if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -q "^/usr/bin/nerovo run /usr/share/$identifier "; then
    processes=$((processes + 1))
  fi
done
[ "$processes" = 1 ] || fail "$processes processes of the app run"
kill -0 "$app" 2>/dev/null || fail "the first launch ended"
# Its data went to the per-user folder of the identifier, in this home.
[ -d "$XDG_DATA_HOME/nerovo/$identifier" ] || fail "no data folder $XDG_DATA_HOME/nerovo/$identifier"
echo "installed_package_test: passed ($package)"
