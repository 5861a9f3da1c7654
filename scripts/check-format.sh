#!/usr/bin/env bash
# The house format: every C++ source of src/, tests/, bench/ and fuzz/ (not the fixtures in
# tests/data) as clang-format writes it with .clang-format. Prints each file that differs and fails.
#   scripts/check-format.sh [<clang-format>]
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:-clang-format}
list=$(mktemp)
report=$(mktemp)
trap 'rm -f "$list" "$report"' EXIT
find src tests bench fuzz -path tests/data -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z >"$list"
total=$(tr -cd '\0' <"$list" | wc -c)
# clang-format names each file that differs in a "code should be clang-formatted" error.
xargs -0 -n 64 -P 4 "$format" --dry-run --Werror <"$list" 2>&1 >/dev/null |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u >"$report" || true
differ=$(grep -c . "$report" || true)
while read -r file; do
  echo "$file: not in the house format (clang-format -i $file)"
done <"$report"
echo "format: $differ of $total files differ"
[ "$differ" -eq 0 ]
