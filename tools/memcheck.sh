#!/usr/bin/env bash
# Runs every test program of a build under valgrind's memcheck, one process per
# program (a process per test case would spend most of the time starting
# valgrind), two at a time:
#   tools/memcheck.sh [BUILD_DIR]          (default: build/i386)
# KAZ_SOAK_SCALE (default 0.05) shortens the long runs. The allocation tests
# replace the allocator themselves and are left out. Prints one line per
# program with its pass count and fails on any test failure, memory error or
# leak.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/i386}
export KAZ_SOAK_SCALE=${KAZ_SOAK_SCALE:-0.05}
logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"

mapfile -t programs < <(find "$build/tests" -type f -perm -u+x -name '*_tests' \
  ! -path '*/alloc/*' | sort)
if [ "${#programs[@]}" -eq 0 ]; then
  echo "memcheck: no test programs under $build/tests (build it first)" >&2
  exit 2
fi

run_one() {
  local program=$1 log=$logs/$(basename "$1").log
  # The plugin library is unloaded before exit: keep its symbols for the report.
  valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --keep-debuginfo=yes --suppressions=tests/soak/valgrind.supp \
    "$program" --gtest_brief=1 >"$log" 2>&1
}
export -f run_one
export logs

status=0
printf '%s\n' "${programs[@]}" | xargs -P 2 -I{} bash -c 'run_one "$1"' _ {} || status=$?

for program in "${programs[@]}"; do
  log=$logs/$(basename "$program").log
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log" | tail -1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:$/\1/p' "$log" | tail -1)
  errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
  echo "memcheck: $(basename "$program"): ${passed:-0} passed, ${failed:-0} failed," \
    "${errors:-?} memory errors"
  if [ -n "${failed:-}" ] || [ "${errors:-1}" != 0 ]; then
    tail -40 "$log"
    status=1
  fi
done
exit "$status"
