#!/bin/sh
# Prints every argument on its own line, then what the environment holds, then ends with the status
# named by EXIT_STATUS (0 when unset), after sleeping SLEEP_SECONDS when set.
for a in "$@"; do printf 'arg:%s\n' "$a"; done
printf 'symbols:%s\n' "${symbols-unset}"
printf 'home:%s\n' "${HOME-unset}"
printf 'lines:%s\n' "$(printf '%s' "${symbolArray-}" | wc -l)"
if [ -n "${SLEEP_SECONDS-}" ]; then sleep "$SLEEP_SECONDS"; fi
exit "${EXIT_STATUS:-0}"
