#!/bin/sh
# A command search service: answers the search text (the only argument) with CSV lines of
# symbol,name,exchangeCode,typeCode. "NONE" finds nothing, "FAIL" ends with status 3, "SLOW" waits a
# little first. The service's options arrive in the environment ($Name).
case "$1" in
  NONE) exit 0 ;;
  FAIL) exit 3 ;;
  SLOW) sleep 1 ;;
esac
printf '%s,%s,LSE,EQ\n' "$1.L" "$Name"
printf '%s,"ACME, INC.",NYQ,ETF\n' "$1"
exit 0
