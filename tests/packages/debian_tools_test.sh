#!/usr/bin/env bash
# Packs the build as a .deb and has hardening-check look at its program.
# (lintian looks at the .deb in reproducible_test.sh, whose second build is
# from a tree with a packager's modes.)
#
# It builds in a folder of its own, configured as the build that runs it.
#
# usage: debian_tools_test.sh SOURCE-DIR BUILD-TYPE [CMAKE-ARGUMENT...]
set -uo pipefail
source=$1 type=$2
shift 2

if [ "$type" = Debug ]; then
  echo "skipped: a Debug build is not hardened (fortifying needs optimization); packages come from a release build"
  exit 77
fi

. "$(dirname "$0")/checks.sh"
requires --from devscripts cpack dpkg-deb hardening-check
build=$scratch/build
build_program "$source" "$build" "$@"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
deb=$(echo "$scratch"/package/palsquares_*.deb)
check "cpack made a .deb" test -f "$deb"

dpkg-deb -x "$deb" "$scratch/unpacked"
hardening=$(hardening-check "$scratch/unpacked/usr/bin/palsquares")
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
  check "hardening-check: $feature" grep -q "^ $feature: yes" <<<"$hardening"
done

finish
