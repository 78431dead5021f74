#!/bin/sh
# Makes the tests' Wine prefix, as Wine does on first use, once, and boots
# Wine in it before the tests: a run that finds the prefix made (by another
# run in the same build folder, marked by PREFIX.made) boots it in this
# run's server, so that no test's program starts Wine's services, which
# would keep its standard error as theirs. The services live as long as
# the server and keep the descriptors they inherit, so what wineboot says
# goes to a log beside the prefix, shown only when it fails; it fails too
# where Wine's services are not running once it has booted. Wine's relay
# trace, which counts the program's writes to a console, is limited to the
# calls that matter.
#
# usage: wine_prefix.sh PREFIX WINE
set -u
prefix=$1 wine=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Wine in an address space laid out without randomness, in which each of
# its processes can start (see WINE.md).
run_wine() { setarch -R "$wine" "$@"; }
exec 9>"$prefix.lock"
flock 9
if [ -e "$prefix.made" ]; then
  run_wine wineboot >"$prefix.log" 2>&1 9>&- || { cat "$prefix.log"; exit 1; }
else
  {
    run_wine wineboot --init &&
      run_wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d 'KERNEL32.WriteFile;KERNEL32.ReadFile' /f
  } >"$prefix.log" 2>&1 9>&- || { cat "$prefix.log"; exit 1; }
  touch "$prefix.made"
fi
# Wine's service manager of this prefix.
for process in /proc/[0-9]*; do
  [ "$(cat "$process/comm" 2>/dev/null)" = services.exe ] &&
    tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && exit 0
done
echo "wine_prefix.sh: Wine's services are not running in $prefix once it has booted"
exit 1
