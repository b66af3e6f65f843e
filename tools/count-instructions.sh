#!/usr/bin/env bash
# Instructions per call of every benchmarked hook path, counted by valgrind's
# callgrind: the same on every run of the same build, so figures can be set
# side by side across runs and machines (timings cannot). Prints markdown
# tables, as docs/benchmarks.md shows them.
#
#   tools/count-instructions.sh [CALLS_PER_PATH]
#
# Needs the bench preset build (cmake --preset bench && cmake --build --preset
# bench) and valgrind. KAZ_ICOUNT names another driver binary.
set -euo pipefail
cd "$(dirname "$0")/.."

calls=${1:-1000}
driver=${KAZ_ICOUNT:-build/bench/bench/kaz_icount}
if ! command -v valgrind >/dev/null; then
  echo "valgrind is needed: apt-get install valgrind" >&2
  exit 2
fi
if [ ! -x "$driver" ]; then
  echo "no $driver: cmake --preset bench && cmake --build --preset bench" >&2
  exit 2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$driver" "$calls" >"$out/log" 2>&1; then
  cat "$out/log" >&2
  echo "the driver failed under callgrind" >&2
  exit 1
fi

# One dump per path, in the driver's order.
dumps=()
for ((i = 1; ; ++i)); do
  [ -f "$out/cg.$i" ] || break
  dumps+=("$out/cg.$i")
done
if [ ${#dumps[@]} -eq 0 ]; then
  echo "callgrind wrote no dumps" >&2
  exit 1
fi

# The driver names each path in its log ("path LABEL WORDS"); the tables use
# those words.
awk '
  # Compressed names: "(id) name" defines, "(id)" refers; per file.
  function name(kind, text,    id, rest) {
    if (substr(text, 1, 1) != "(") return text
    id = substr(text, 2, index(text, ")") - 2)
    rest = substr(text, index(text, ")") + 2)
    if (rest != "") names[kind, id] = rest
    return names[kind, id]
  }
  function fmt(x) { return sprintf("%.0f", x) }
  FILENAME == ARGV[1] {
    if ($1 == "path") { words = $0; sub(/^path [^ ]+ /, "", words); said[$2] = words }
    next
  }
  FNR == 1 { ++n; delete names; ob = ""; skip = 0 }
  /^desc: Trigger: Client Request: / {
    label[n] = $5; sub(/^calls=/, "", $6); count[n] = $6; next
  }
  /^totals: / { total[n] = $2; next }
  /^ob=/ { ob = name("ob", substr($0, 4)); next }
  /^cob=/ { name("ob", substr($0, 5)); next }
  # The line after calls= is the callee'"'"'s inclusive cost, not our own.
  /^calls=/ { skip = 1; next }
  /^[0-9+*-]/ {
    if (skip) { skip = 0; next }
    if (ob ~ /kaz_mm[^\/]*$/) own[n] += $2
    if (ob ~ /floor_mm[^\/]*$/) own[n] += $2
    next
  }
  END {
    for (i = 1; i <= n; ++i) {
      per[label[i]] = total[i] / count[i]
      mine[label[i]] = own[i] / count[i]
    }
    slots = 32
    printf "Instructions per call through the host, %d player slots (callgrind, %d calls a path).\n", slots, count[1]
    printf "Floor: the same call into floor_mm, whose hook only writes MRES_IGNORED.\n\n"
    printf "| hook | path | instructions | floor | ratio to floor | in the plugin | in the engine |\n"
    printf "|---|---|---:|---:|---:|---:|---:|\n"
    for (i = 1; i <= n; ++i) {
      split(label[i], part, "/")
      if (part[1] != "kaz" || part[4] != slots) continue
      hook = part[2]; path = part[3]
      f = "floor/" hook "/" slots
      k = path == "fresh_press" ? 2 : 1  # a press and its release
      fl = per[f] * k
      # What is neither the host call nor the plugin: the engine calls.
      engine = per[label[i]] - fl - (mine[label[i]] - mine[f] * k)
      printf "| %s | %s | %s | %s | %.2f | %s | %s |\n", hook, said[label[i]], fmt(per[label[i]]),
             fmt(fl), per[label[i]] / fl, fmt(mine[label[i]]), fmt(engine)
    }
    printf "\nIn the plugin: instructions in the plugin library itself; in the engine: in the\n"
    printf "simulated engine functions it calls. The fresh press is a press and its release,\n"
    printf "against twice the floor.\n"
    printf "\nGrowth with the player slots, 1 to %d:\n\n", slots
    printf "| hook | path | instructions per slot |\n|---|---|---:|\n"
    for (i = 1; i <= n; ++i) {
      split(label[i], part, "/")
      if (part[1] != "kaz" || part[4] != slots) continue
      one = part[1] "/" part[2] "/" part[3] "/1"
      if (one in per) printf "| %s | %s | %+.2f |\n", part[2], said[label[i]], (per[label[i]] - per[one]) / (slots - 1)
    }
    game = per["frame/game_only"]; floor = per["frame/floor"]; kaz = per["frame/kaz"]
    if (game > 0 && kaz > 0) {
      printf "\nA full frame (32 clients x 1,000 entities, 8 watchers), instructions:\n\n"
      printf "| load | instructions | in the plugin |\n|---|---:|---:|\n"
      printf "| the game alone | %.0f | |\n| with floor_mm | %.0f | %.0f |\n", game, floor, mine["frame/floor"]
      printf "| with kaz_mm | %.0f | %.0f |\n", kaz, mine["frame/kaz"]
      printf "\nkaz_mm adds %.0f instructions to the frame (%.1f%% of it), %.0f over floor_mm:\n",
             kaz - game, (kaz - game) / kaz * 100, kaz - floor
      printf "%.0f in the plugin, %.0f in the engine and the game (the anchors).\n",
             mine["frame/kaz"] - mine["frame/floor"], (kaz - floor) - (mine["frame/kaz"] - mine["frame/floor"])
    }
  }
' "$out/log" "${dumps[@]}"
