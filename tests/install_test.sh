#!/usr/bin/env bash
# Installs the built program into a staging folder and packs it as a .deb,
# then runs the installed program and the one unpacked from the package.
#
# usage: install_test.sh BUILD-DIR EXPECTED-LISTING VERSION
set -uo pipefail
build=$1 expected=$2 version=$3

for tool in dpkg-deb dpkg-shlibdeps groff cpack; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
. "$(dirname "$0")/checks.sh"
writes_the_listing() { "$1" </dev/null >"$scratch/listing.txt" && cmp -s "$scratch/listing.txt" "$expected"; }
renders_cleanly() { [ -z "$(groff -ww -z -man "$1" 2>&1)" ]; }

# cmake --install into a staging folder.
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr/local >/dev/null
stage=$scratch/stage/usr/local
check "the installed program writes the listing" writes_the_listing "$stage/bin/palsquares"
check "the manual page is in section 1" test -f "$stage/share/man/man1/palsquares.1"
check "the manual page renders with no warnings" renders_cleanly "$stage/share/man/man1/palsquares.1"

# The .deb, packed from the same build.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
deb=$(echo "$scratch"/package/palsquares_*.deb)
check "cpack made a .deb" test -f "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
check "its package name" test "$(field Package)" = palsquares
check "its version" test "$(field Version)" = "$version"
check "its maintainer" test -n "$(field Maintainer)"
check "its description" test -n "$(field Description)"
check "its depends, from dpkg-shlibdeps, name the C library" grep -qE '(^|, )libc6( |,|$)' <<<"$(field Depends)"
contents=$(dpkg-deb --contents "$deb")
check "it holds /usr/bin/palsquares" grep -q ' \./usr/bin/palsquares$' <<<"$contents"
check "it holds the manual page" grep -q ' \./usr/share/man/man1/palsquares\.1$' <<<"$contents"
dpkg-deb -x "$deb" "$scratch/unpacked"
check "the unpacked program writes the listing" writes_the_listing "$scratch/unpacked/usr/bin/palsquares"

finish
