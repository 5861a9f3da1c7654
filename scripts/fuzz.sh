#!/usr/bin/env bash
# Builds every libFuzzer target (in the instrumented build, build-sanitize/) and runs each on its corpus for a while,
# one a core at a time. Fails when a target finds a crash, a leak, a time-out or runaway memory.
# Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
jobs=${RV_JOBS:-$(nproc)}
# The fuzz targets of the instrumented build (build-sanitize/, shared with the sanitizer suites).
bash scripts/instrumented-build.sh fuzz_targets

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizer-suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/sanitizer-suppressions/ubsan.supp

run_one() {
  local target=$1 seconds=$2 scratch=$3
  local name=${target#fuzz_}
  local corpus=tests/data/fuzz/$name
  local dict=()
  # A dictionary of the target's own, or of its family (ketterel.dict for ketterel_parser).
  if [[ -f fuzz/$name.dict ]]; then dict=(-dict="fuzz/$name.dict")
  elif [[ -f fuzz/${name%%_*}.dict ]]; then dict=(-dict="fuzz/${name%%_*}.dict"); fi
  local options=()
  [[ -f fuzz/$name.options ]] && read -r -a options <"fuzz/$name.options"
  mkdir -p "$scratch/$name" "$scratch/$name-artifacts"
  [[ -d $corpus ]] || corpus=
  # A target that runs without libFuzzer's leak check runs without the one at exit too.
  local asan=$ASAN_OPTIONS
  [[ " ${options[*]} " == *" -detect_leaks=0 "* ]] && asan=${asan/detect_leaks=1/detect_leaks=0}
  # New inputs go to the scratch folder; the repository's corpus is only read.
  if ASAN_OPTIONS=$asan build-sanitize/fuzz/"$target" "$scratch/$name" $corpus "${dict[@]}" "${options[@]}" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=0 \
      -artifact_prefix="$scratch/$name-artifacts/" >"$scratch/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -c '^#' "$scratch/$name.log" || true) progress lines)"
  else
    echo "fuzz $name: FAILED" >&2
    tail -n 60 "$scratch/$name.log" >&2
    ls "$scratch/$name-artifacts" >&2
    return 1
  fi
}
export -f run_one

targets=$(find build-sanitize/fuzz -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
[[ -n $targets ]] || { echo "no fuzz targets were built" >&2; exit 1; }
# Each target runs on one core for its time: one a core.
parallel=$jobs
printf '%s\n' $targets | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$scratch"
