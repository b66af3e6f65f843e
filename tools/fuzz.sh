#!/usr/bin/env bash
# Fuzzes the plugin with sequences of server events for a bounded time:
#   tools/fuzz.sh [SECONDS [JOBS]]        (default: 60 seconds, 1 job)
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and UBSan), seeds
# the corpus from scenarios/*.kaz, fuzz/seeds/*.kaz and fuzz/regressions/,
# grows it in build/fuzz/fuzz-corpus, and prints the inputs and events
# executed and the result. A fault leaves its input in build/fuzz/fuzz-artifacts/
# and fails the script; see it with
#   KAZ_FUZZ_DESCRIBE=1 build/fuzz/fuzz/kaz-fuzz-events FILE
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${2:-1}
case "$seconds$jobs" in
  *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS [JOBS]]" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target kaz_fuzz_events_fuzzer kaz_fuzz_seed >/dev/null

root=$(pwd)
out=$root/build/fuzz
fuzzer=$out/fuzz/kaz-fuzz-events
seeds=$out/fuzz-seeds
corpus=$out/fuzz-corpus
artifacts=$out/fuzz-artifacts
logs=$out/fuzz-logs
rm -rf "$seeds" "$logs"
mkdir -p "$seeds" "$corpus" "$artifacts" "$logs"

"$out/fuzz/kaz-fuzz-seed" "$seeds" scenarios/*.kaz fuzz/seeds/*.kaz >/dev/null
if compgen -G "fuzz/regressions/*" >/dev/null; then cp fuzz/regressions/* "$seeds"/; fi
before=$(find "$artifacts" -type f | wc -l)

# Every load of an input leaves the plugin's one copy of the host's interface
# text, so leak checks would re-run every input; the soak tests measure leaks.
args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=4096
      -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$artifacts/")
status=0
start=$(date +%s)
if [ "$jobs" -le 1 ]; then
  "$fuzzer" "${args[@]}" "$corpus" "$seeds" >"$logs/fuzz-0.log" 2>&1 || status=$?
else
  (cd "$logs" && "$fuzzer" "${args[@]}" -jobs="$jobs" -workers="$jobs" "$corpus" "$seeds") \
    >"$logs/parent.log" 2>&1 || status=$?
fi
elapsed=$(( $(date +%s) - start ))

read -r inputs events < <(cat "$logs"/fuzz-*.log 2>/dev/null |
  sed -n 's/^kaz-fuzz: \([0-9]*\) inputs, \([0-9]*\) events executed$/\1 \2/p' |
  awk '{i += $1; e += $2} END {print i + 0, e + 0}')
after=$(find "$artifacts" -type f | wc -l)
size=$(find "$corpus" -type f | wc -l)

echo "fuzz: ${elapsed} s, ${jobs} job(s): ${inputs} inputs, ${events} events executed, corpus ${size} inputs"
if [ "$status" -ne 0 ] || [ "$after" -gt "$before" ] ||
   grep -qaE "^(==[0-9]+==ERROR|SUMMARY: |VIOLATED)" "$logs"/fuzz-*.log; then
  echo "fuzz: FAULT FOUND (exit status $status); inputs in $artifacts, logs in $logs"
  grep -ah "Test unit written to" "$logs"/*.log || true
  # The broken rule with the events that led to it, or the sanitizer's report.
  grep -ah -B60 -A30 -E "^VIOLATED|^==[0-9]+==ERROR" "$logs"/fuzz-*.log | head -150 || true
  echo "fuzz: replay with KAZ_FUZZ_DESCRIBE=1 $fuzzer FILE"
  exit 1
fi
echo "fuzz: passed, no fault found"
