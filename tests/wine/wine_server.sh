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
# The server keeps its socket in a folder it makes in TMPDIR and names in
# PREFIX/wineserver, and leaves the folder when it ends. Each stop, and a
# start that stops a server left over, removes it, if it is empty but for
# the server's lock: the tests leave nothing in TMPDIR.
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
# Stops the server, waiting for it to end, and removes its folder.
stop_server() {
  folder=${TMPDIR:-/tmp}/$(cat "$prefix/wineserver" 2>/dev/null)
  { "$wineserver" --kill; "$wineserver" --wait; } >/dev/null 2>&1 9>&-
  case $folder in */wine-??????)
    rm -f "$folder"/server-*/lock
    rmdir "$folder"/server-* "$folder" 2>/dev/null
  esac
  return 0
}
case $action in
start)
  if [ -z "$(ls -A "$runs")" ]; then
    stop_server
    "$wineserver" --persistent >/dev/null 2>&1 9>&-
  fi
  touch "$runs/$PPID"
  ;;
stop)
  rm -f "$runs/$PPID"
  [ -n "$(ls -A "$runs")" ] || stop_server
  ;;
esac
