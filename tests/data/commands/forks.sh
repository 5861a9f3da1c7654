#!/bin/sh
# Starts a child that outlives a plain kill of this shell, tells its process id through the file
# named by PID_FILE, and waits for it.
sleep 30 &
echo $! > "$PID_FILE"
wait
