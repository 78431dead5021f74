#!/bin/sh
# Starts or stops the one Wine server that the tests under Wine share for
# their prefix. Without it each run of Wine may start a server of its own,
# and a test that traces the program would trace that server too. A server
# left from an earlier run is stopped before one is started.
#
# usage: wine_server.sh start|stop PREFIX WINESERVER
set -u
action=$1 prefix=$2 wineserver=$3
export WINEPREFIX="$prefix"
case $action in
start)
  mkdir -p "$prefix"
  { "$wineserver" --kill; "$wineserver" --wait; exec "$wineserver" --persistent; } >/dev/null 2>&1
  ;;
stop)
  exec "$wineserver" --kill
  ;;
esac
