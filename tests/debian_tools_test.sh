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

# Anything lintian says, down to information, that an override does not
# cover is a finding. Its own scratch files, which it leaves, go in the
# test's folder.
lintian_says=$(TMPDIR="$scratch" lintian --pedantic --display-info "$deb" 2>&1 | grep -v '^running with root privileges')
[ -z "$lintian_says" ] || echo "$lintian_says"
check "lintian --pedantic finds nothing that is not overridden" test -z "$lintian_says"

dpkg-deb -x "$deb" "$scratch/unpacked"
hardening=$(hardening-check "$scratch/unpacked/usr/bin/palsquares")
for feature in "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"; do
  check "hardening-check: $feature" grep -q "^ $feature: yes" <<<"$hardening"
done

finish
