#!/usr/bin/env bash
# Nerovo as a new user meets it, from an installed prefix: `nerovo create` makes an app that
# `nerovo run` takes to its deviceready with the runtime the host serves; two apps made this
# way run at the same time; a page that never loads the runtime is named in one line. The
# prefix is moved after installing, so nothing of the first place may be compiled in.
# Usage: installed_app_test.sh <cmake> <build folder> [<installed prefix>]; with a prefix
# (a package installed by the system), it tests that one instead of installing. Needs a
# display (run it through run_with_display.sh).
set -euo pipefail
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "installed_app_test: $*" >&2
  exit 1
}

if [ -n "${3:-}" ]; then
  prefix=$3
else
  "$cmake" --install "$build" --prefix "$work/staged" >/dev/null
  mv "$work/staged" "$work/prefix"
  prefix=$work/prefix
  for file in bin/nerovo share/nerovo/js/nerovo.js share/nerovo/js/wk-plugin.js share/nerovo/js/plugins/file.js \
    share/nerovo/js/nerovo.d.ts share/nerovo/js/plugins/file.d.ts share/nerovo/js/plugins/sqlite.js \
    share/nerovo/templates/blank/config.xml share/nerovo/templates/showcase/www/app.js share/doc/nerovo/copyright; do
    [ -f "$prefix/$file" ] || fail "the installed layout has no $file"
  done
  # Only what a user needs: no build marker, no tests.
  [ ! -e "$prefix/bin/nerovo-share-dir" ] || fail "the build's marker was installed"
  [ ! -e "$prefix/share/nerovo/js/test" ] || fail "the runtime's tests were installed"
fi
nerovo=$prefix/bin/nerovo

help=$("$nerovo" --help) || fail "--help did not exit 0"
grep -q "nerovo create DIR" <<<"$help" || fail "--help does not list create"

cd "$work"
"$nerovo" create Notes.app --id org.example.notes --name "Notes" >/dev/null
"$nerovo" create Diary.app --id org.example.diary --template showcase >/dev/null
[ ! -e Notes.app/www/nerovo.js ] || fail "create copied the runtime into the bundle"

run() {  # <bundle> <seconds>
  "$nerovo" run "$1" --data-dir "$work/data-$1" --size 800x600 --exit-after-load "$2" 2>"$work/$1.log"
}
# Two apps at once: each on its own port; a clash would keep one from loading.
run Notes.app 60 &
notes=$!
run Diary.app 60 &
diary=$!
wait $notes || { cat Notes.app.log >&2; fail "Notes.app did not reach deviceready"; }
wait $diary || { cat Diary.app.log >&2; fail "Diary.app did not reach deviceready"; }
grep -q "nerovo run: the page is ready" Notes.app.log || fail "Notes.app: no ready line"

# A page that never loads the runtime is named, with the fix, instead of waiting out the time.
"$nerovo" create Bare.app --id org.example.bare >/dev/null
printf '<!DOCTYPE html><html><body>No runtime here</body></html>\n' >Bare.app/www/index.html
if run Bare.app 120; then fail "Bare.app became ready without the runtime"; fi
grep -q 'did not load the page runtime: add <script src="nerovo.js"></script> to it' Bare.app.log ||
  { cat Bare.app.log >&2; fail "no line naming the missing runtime"; }
if grep -q "did not become ready in time" Bare.app.log; then fail "Bare.app waited out its time"; fi
echo "installed_app_test: passed ($prefix)"
