#!/usr/bin/env bash
# Fails when the host reads a config.xml preference that docs/reference.md does not list.
# A read is a string literal handed to one of the preference readers (nerovo...SettingForKey,
# a plug-in's settingForKey, and the small helpers around them whose names end in "setting",
# or "number"/"flag" in the splash screen); names compare without case, as the host reads
# them.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
reference=$root/docs/reference.md
read_names=$(find "$root/src" -name '*.cpp' ! -name '*_test.cpp' ! -path '*/testing/*' -print0 |
  xargs -0 grep -ohP '\b(\w*SettingForKey|settingForKey|\w*[sS]etting|number|flag)\((\*?[\w>.-]+, )?"\K[A-Za-z][A-Za-z0-9]*(?=")' |
  sort -fu)
[ -n "$read_names" ] || { echo "preferences_listed_test: found no preference reads in $root/src" >&2; exit 1; }
# Preference rows of the reference: | `Name` | type | default | effect |
listed=$(grep -oP '^\| `\K[A-Za-z][A-Za-z0-9]*(?=` \|)' "$reference" | tr '[:upper:]' '[:lower:]' | sort -u)
missing=()
for name in $read_names; do
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
  grep -qx "$lower" <<<"$listed" || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "preferences_listed_test: the host reads preferences docs/reference.md does not list: ${missing[*]}" >&2
  exit 1
fi
