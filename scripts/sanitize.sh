#!/usr/bin/env bash
# Builds the test suites with AddressSanitizer and UndefinedBehaviorSanitizer (the instrumented build
# in build-sanitize/, shared with the fuzz targets) and runs them. Any report fails its test; the
# suppressions in scripts/sanitizer-suppressions/ name only the code of system libraries that reports
# on its own, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instrumented-build.sh
jobs=${RV_JOBS:-$(nproc)}
suppressions=$PWD/scripts/sanitizer-suppressions
# Leaks: what system libraries keep until exit, each with its reason, in lsan.supp.
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
strict=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp
cd build-sanitize
run() { QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 1200 "$@"; }
# The suites that make no web view and run on no X server: every check, whole allocation stacks.
ASAN_OPTIONS=$strict run -LE 'webview|x11'
# The suites that reach Qt WebEngine or libdbus (labels "webview" and "x11"): their own leaks are
# passed over, and only those: the allocation stacks end at the allocator's caller, so that the
# rules of lsan-own-allocations.supp match only what the library itself allocated, never what our
# code allocates in a callback it makes. To see a reported block's whole allocation stack, run the
# one test again with ASAN_OPTIONS=malloc_context_size=30.
own=$(mktemp)
trap 'rm -f "$own"' EXIT
cat "$suppressions/lsan.supp" "$suppressions/lsan-own-allocations.supp" >"$own"
export LSAN_OPTIONS=suppressions=$own:print_suppressions=0
ASAN_OPTIONS=$strict:malloc_context_size=2 run -L x11 -LE webview
# The suites that make web views (label "webview"): Qt WebEngine (Chromium) frees objects with a sized
# delete of another size than it allocated them with, inside the library; AddressSanitizer cannot
# suppress a report by library, so there that one check is off.
# And UBSan's vptr check passes over the places where WebEngine's objects, built without RTTI,
# reach our code (ubsan-webview.supp).
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan-webview.supp
ASAN_OPTIONS=$strict:new_delete_type_mismatch=0:malloc_context_size=2 run -L webview -LE leaks_unchecked
# The accessibility tests under X with a window manager (label "leaks_unchecked"): the leak check at
# exit finds the main window's controls held by one block of a plug-in of the X platform that is
# unloaded by then, whose frames have no name a suppression could match. Memory errors and undefined
# behaviour are still checked.
ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 run -L leaks_unchecked
