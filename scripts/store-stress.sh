#!/usr/bin/env bash
# Runs the store's crash test, its second-connection test and the document's crash test (saves while
# another program visits the file, then a kill) over and over, several rounds at once,
# so that they meet a loaded machine: every round is a fresh process, and a round that fails keeps
# its output in the log folder. Usage: scripts/store-stress.sh [rounds] [parallel] [build folder]
# (defaults: 500 rounds, 4 at once, build-test). Add load beside it as you like (stress-ng --cpu N).
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-500}
parallel=${2:-4}
build=${3:-build-test}
binary="$build/tests/kit_tests"
filter='SQLiteStore.SavesSurviveAKillWhileAnotherProgramOpensAndClosesTheFile:ContextCrash.AKilledWriterLosesAtMostTheSaveUnderWay'
documents="$build/tests/model_tests"
documentFilter='DocumentCrash.*'
for b in "$binary" "$documents"; do
    [ -x "$b" ] || { echo "no $b: build the kit_tests and model_tests targets first" >&2; exit 2; }
done
logs=$(mktemp -d "${TMPDIR:-/tmp}/store-stress.XXXXXX")
export QT_QPA_PLATFORM=offscreen binary filter documents documentFilter logs
seq 1 "$rounds" | xargs -P "$parallel" -I{} bash -c '
    if "$binary" --gtest_filter="$filter" >"$logs/round-{}.log" 2>&1 &&
        "$documents" --gtest_filter="$documentFilter" >>"$logs/round-{}.log" 2>&1; then
        rm -f "$logs/round-{}.log"; echo pass
    else
        echo "fail {}"
    fi' >"$logs/results"
passed=$(grep -c '^pass$' "$logs/results")
failed=$(grep -c '^fail' "$logs/results")
echo "store stress: $((passed + failed)) rounds, $passed passed, $failed failed (load: $(cut -d' ' -f1-3 /proc/loadavg))"
[ "$failed" -eq 0 ] && rm -rf "$logs" || echo "the failed rounds' output: $logs"
[ "$failed" -eq 0 ]
