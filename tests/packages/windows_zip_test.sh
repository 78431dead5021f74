#!/usr/bin/env bash
# Packs the cross-built Windows program as a .zip, unpacks it and runs the
# unpacked .exe under Wine.
#
# usage: windows_zip_test.sh WINDOWS-BUILD-DIR EXPECTED-LISTING WINE WINE-PREFIX VERSION OBJDUMP
set -uo pipefail
build=$1 expected=$2 wine=$3 version=$5 objdump=$6
export WINEPREFIX=$4 WINEDEBUG=-all

. "$(dirname "$0")/checks.sh"

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/package" >/dev/null
zip=$(echo "$scratch"/package/palsquares-*.zip)
check "cpack made a .zip" test -f "$zip"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
# One folder at the top, named as the .zip is, as every release archive.
top=$(basename "$zip" .zip)
check "it holds one folder, $top, at the top" test "$(ls -A "$scratch/unpacked")" = "$top"
unpacked=$scratch/unpacked/$top
check "it holds palsquares.exe" test -f "$unpacked/palsquares.exe"
manual=$unpacked/palsquares.txt licence=$unpacked/LICENSE.txt
every_line_ends_with_cr_lf() { [ -s "$1" ] && ! grep -qv $'\r$' "$1"; }
no_word_broken() { ! grep -q $'[[:alpha:]]-\r$' "$1"; }
check "it holds the manual as text" grep -q 'palsquares - list the numbers' "$manual"
check "the manual names the version" grep -q "palsquares $version" "$manual"
check "the manual's lines end with CR LF" every_line_ends_with_cr_lf "$manual"
check "the manual gives Windows' exit codes" grep -q '^ *232 ' "$manual"
check "the manual's examples are for cmd" grep -q 'palsquares < nul > out.txt' "$manual"
check "the manual breaks no word across lines" no_word_broken "$manual"
check "it holds the licence" grep -q 'Copyright (c) 2026 the palsquares developers' "$licence"
check "the licence's lines end with CR LF" every_line_ends_with_cr_lf "$licence"
# The .exe declares Windows 6.0 (Vista), the oldest with every call it makes,
# keeps ASLR (with the relocations it needs) and DEP, and imports from
# KERNEL32 and msvcrt alone. A 64-bit one has the 64-bit address space's
# ASLR too, and is packed as win64; a 32-bit one as win32.
headers=$("$objdump" -p "$unpacked/palsquares.exe")
for field in "MajorOSystemVersion	6" "MinorOSystemVersion	0" "MajorSubsystemVersion	6" DYNAMIC_BASE NX_COMPAT; do
  check "the .exe's header: $field" grep -qF "$field" <<<"$headers"
done
check "the .exe is stripped, as cmake --install --strip strips" grep -q '^no symbols' <<<"$("$objdump" -t "$unpacked/palsquares.exe")"
check "the .exe has no compilers' notes" test -z "$(grep -a 'GCC: (' "$unpacked/palsquares.exe")"
check "the .exe has relocations" grep -q '\.reloc' <<<"$("$objdump" -h "$unpacked/palsquares.exe")"
imports=$(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | sort | tr '\n' ' ')
check "the .exe imports from KERNEL32 and msvcrt alone" test "$imports" = "KERNEL32.dll msvcrt.dll "
if grep -q '(PE32+)' <<<"$headers"; then
  check "a 64-bit .exe: HIGH_ENTROPY_VA" grep -qF HIGH_ENTROPY_VA <<<"$headers"
  check "a 64-bit .exe: packed as win64" test "$(basename "$zip")" = "palsquares-$version-win64.zip"
else
  check "a 32-bit .exe: PE32" grep -qF '(PE32)' <<<"$headers"
  check "a 32-bit .exe: packed as win32" test "$(basename "$zip")" = "palsquares-$version-win32.zip"
fi
# Wine in an address space laid out without randomness, as the tests run it.
setarch -R "$wine" "$unpacked/palsquares.exe" </dev/null >"$scratch/listing.txt"
check "the unpacked program writes the listing" cmp -s "$scratch/listing.txt" "$expected"

finish
