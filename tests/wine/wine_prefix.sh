#!/bin/sh
# Makes the tests' Wine prefix, as Wine does on first use, once before the
# tests; a run that finds it made (by another run in the same build folder,
# marked by PREFIX.made) leaves it alone. The services it starts live as
# long as the server and keep the descriptors they inherit, so what
# wineboot says goes to a log beside the prefix, shown only when it fails.
# Wine's relay trace, which counts the program's writes to a console, is
# limited to the calls that matter.
#
# usage: wine_prefix.sh PREFIX WINE
set -u
prefix=$1 wine=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
exec 9>"$prefix.lock"
flock 9
[ -e "$prefix.made" ] && exit 0
{
  "$wine" wineboot --init &&
    "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d 'KERNEL32.WriteFile;KERNEL32.ReadFile' /f
} >"$prefix.log" 2>&1 9>&- || { cat "$prefix.log"; exit 1; }
touch "$prefix.made"
