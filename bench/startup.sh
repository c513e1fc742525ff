#!/usr/bin/env bash
# Start-up time of QOR against its floor, side by side in one run.
#
#   bench/startup.sh BUILD_DIR     (a build configured with -DQOR_BENCH=ON)
#
# QOR starts on an image until its main window has painted itself once and
# quits: QOR_BENCH_QUIT_AFTER_SHOW=1 ends its event loop right after that
# first paint. The floor, bench/startup_floor.cpp, shows an empty QMainWindow
# with a QTreeWidget and quits the same way. Both run under the offscreen
# platform unless QT_QPA_PLATFORM says otherwise, with settings and desktop
# data in a temporary folder. Prints both times and their ratio; the exit
# status is 1 when QOR takes more than QOR_STARTUP_GOAL (1.3) times the floor.
# Uses hyperfine when installed, else a loop timed with date.
set -euo pipefail

build=${1:?usage: bench/startup.sh BUILD_DIR}
build=$(cd "$build" && pwd)
qor=$build/qor
floor=$build/bench/startup_floor
tool=$build/tools/qor-tool
goal=${QOR_STARTUP_GOAL:-1.3}
runs=${QOR_STARTUP_RUNS:-40}
for program in "$qor" "$floor" "$tool"; do
    [ -x "$program" ] || { echo "startup.sh: $program is missing (build with -DQOR_BENCH=ON)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QOR_BENCH_QUIT_AFTER_SHOW=1
image=$work/bench.kx
"$tool" new "$image" >/dev/null

# The first start registers the document type; later ones find it in place.
"$qor" "$image" 2>/dev/null

if command -v hyperfine >/dev/null; then
    hyperfine --style basic --warmup 5 --runs "$runs" --export-json "$work/times.json" \
        -n floor "$floor" -n qor "$qor $image" 2>&1 | grep -v '^$' || true
    read -r floor_s qor_s < <(python3 -c '
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print(r["floor"]["mean"], r["qor"]["mean"])' "$work/times.json")
else
    measure() {
        local start end total=0 i
        for ((i = 0; i < runs; i++)); do
            start=$(date +%s%N)
            "$@" 2>/dev/null
            end=$(date +%s%N)
            total=$((total + end - start))
        done
        python3 -c "print($total / $runs / 1e9)"
    }
    measure "$floor" >/dev/null; measure "$qor" "$image" >/dev/null
    floor_s=$(measure "$floor")
    qor_s=$(measure "$qor" "$image")
fi

python3 - "$floor_s" "$qor_s" "$goal" <<'PY'
import sys
floor, qor, goal = map(float, sys.argv[1:])
ratio = qor / floor
print(f"floor {floor * 1000:.1f} ms, qor {qor * 1000:.1f} ms, ratio {ratio:.2f} (goal {goal})")
sys.exit(0 if ratio <= goal else 1)
PY
