#!/usr/bin/env bash
# Packs the cross-built Windows program as a .zip, unpacks it and runs the
# unpacked .exe under Wine.
#
# usage: windows_zip_test.sh WINDOWS-BUILD-DIR EXPECTED-LISTING WINE WINE-PREFIX
set -uo pipefail
build=$1 expected=$2 wine=$3
export WINEPREFIX=$4 WINEDEBUG=-all

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/checks.sh"

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/package" >/dev/null
zip=$(echo "$scratch"/package/palsquares-*.zip)
check "cpack made a .zip" test -f "$zip"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
check "it holds palsquares.exe" test -f "$scratch/unpacked/palsquares.exe"
check "it holds the manual as text" grep -q 'palsquares - list the numbers' "$scratch/unpacked/palsquares.txt"
check "the manual's lines end with CR LF" grep -q $'\r$' "$scratch/unpacked/palsquares.txt"
"$wine" "$scratch/unpacked/palsquares.exe" </dev/null >"$scratch/listing.txt"
check "the unpacked program writes the listing" cmp -s "$scratch/listing.txt" "$expected"

finish
