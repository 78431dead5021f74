#!/usr/bin/env bash
# Packs the build as a .deb and has Debian's tools look at it: lintian
# --pedantic, and hardening-check on the packaged program.
#
# usage: debian_tools_test.sh BUILD-DIR BUILD-TYPE
set -uo pipefail
build=$1 type=$2

if [ "$type" = Debug ]; then
  echo "skipped: a Debug build is not hardened (fortifying needs optimization); packages come from a release build"
  exit 77
fi

. "$(dirname "$0")/checks.sh"
requires --from "lintian, devscripts" cpack dpkg-deb lintian hardening-check

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
deb=$(echo "$scratch"/package/palsquares_*.deb)
check "cpack made a .deb" test -f "$deb"

check "lintian --pedantic finds nothing that is not overridden" lintian_finds_nothing "$deb"

dpkg-deb -x "$deb" "$scratch/unpacked"
hardening=$(hardening-check "$scratch/unpacked/usr/bin/palsquares")
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
  check "hardening-check: $feature" grep -q "^ $feature: yes" <<<"$hardening"
done

finish
