#!/bin/sh
# A command quote feed: one CSV line per symbol argument, in the order given, leaving out GONE.US;
# ends with status 3 when an argument is ZFAIL.US. The batch also arrives joined in $symbols.
for s in "$@"; do
  case "$s" in
    ZFAIL.US) exit 3 ;;
    GONE.US) ;;
    *) printf '%s,2024-01-05,22:00:09,10,11,9,10.5,1000\n' "$s" ;;
  esac
done
[ -n "$symbols" ] || exit 4
exit 0
