#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every tracked source file, with the compile
# commands of the builds named (default: the host build). A file is checked
# with the first build that compiles it; tracked files that none compiles are
# named and left out. Prints each finding once and their count; fails on any.
#
#   tools/tidy.sh [BUILD_DIR...]     e.g. tools/tidy.sh build/host build/bench
#
# TIDY_PATHS limits the check to some folders (e.g. TIDY_PATHS="frame sim").
#
# Needs the builds configured (cmake --preset host; compile_commands.json is on).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

[ $# -gt 0 ] || set -- build/host
tidy=${CLANG_TIDY:-$(command -v clang-tidy || true)}
if [ -z "$tidy" ]; then
  echo "clang-tidy is needed: apt-get install clang-tidy" >&2
  exit 2
fi
for dir in "$@"; do
  if [ ! -f "$dir/compile_commands.json" ]; then
    echo "no $dir/compile_commands.json: configure that build first" >&2
    exit 2
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
: >"$out/jobs"
skipped=()
while read -r file; do
  found=""
  for dir in "$@"; do
    if grep -qF "\"file\": \"$root/$file\"" "$dir/compile_commands.json"; then
      found=$dir
      break
    fi
  done
  if [ -n "$found" ]; then
    printf '%s %s\n' "$found" "$file" >>"$out/jobs"
  else
    skipped+=("$file")
  fi
done < <(git ls-files -- ${TIDY_PATHS:-.} | grep '\.cpp$')

jobs=$(nproc)
# One output file per source; only findings in this tree count (a definition
# of a C library function is reported at the C library's own declaration).
xargs -P "$jobs" -L 1 sh -c '"$0" -p "$1" --quiet "$2" >"$3/$(echo "$2" | tr / _).log" 2>/dev/null || true' \
  "$tidy" <<<"$(sed "s|\$| $out|" "$out/jobs")"
findings=$(cat "$out"/*.log | grep -E "^$root/[^:]+:[0-9]+:[0-9]+: (warning|error):" | sort -u || true)

checked=$(wc -l <"$out/jobs")
[ ${#skipped[@]} -eq 0 ] || echo "not compiled by $*: ${skipped[*]}"
if [ -n "$findings" ]; then
  echo "$findings" | sed "s|^$root/||"
  count=$(echo "$findings" | wc -l)
  echo "clang-tidy: $count findings in $checked files"
  exit 1
fi
echo "clang-tidy: 0 findings in $checked files"
