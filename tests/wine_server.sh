#!/bin/sh
# Starts or stops the one Wine server that the tests under Wine share for
# their prefix. Without it each run of Wine may start a server of its own,
# and a test that traces the program would trace that server too. Two runs
# of the tests at once in one build folder share the prefix and its server:
# each run (the ctest that starts this script) is named in PREFIX.runs while
# it lasts, the first starts the server, stopping one left from a run that
# was killed, and the last to end stops it. A lock beside the prefix keeps
# one start or stop at a time; the server is not given it.
#
# usage: wine_server.sh start|stop PREFIX WINESERVER
set -u
action=$1 prefix=$2 wineserver=$3
export WINEPREFIX="$prefix"
runs=$prefix.runs
mkdir -p "$prefix" "$runs"
exec 9>"$prefix.lock"
flock 9
for run in "$runs"/*; do
  [ -e "$run" ] || continue
  kill -0 "${run##*/}" 2>/dev/null || rm -f "$run" # a run that was killed
done
case $action in
start)
  if [ -z "$(ls -A "$runs")" ]; then
    { "$wineserver" --kill; "$wineserver" --wait; "$wineserver" --persistent; } >/dev/null 2>&1 9>&-
  fi
  touch "$runs/$PPID"
  ;;
stop)
  rm -f "$runs/$PPID"
  [ -n "$(ls -A "$runs")" ] || "$wineserver" --kill 9>&-
  ;;
esac
