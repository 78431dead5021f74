#!/usr/bin/env bash
# Packs the build as an .rpm and checks what a Fedora user would: its
# changelog, its file name, its licence file marked as one, that it is not
# relocatable and owns no folder but its own, and that rpmlint, with the
# project's settings, reports no error and no warning but the two
# HACKING.md explains.
#
# It builds in a folder of its own, configured as the build that runs it.
#
# usage: rpm_test.sh SOURCE-DIR VERSION [CMAKE-ARGUMENT...]
set -uo pipefail
source=$1 version=$2
shift 2

. "$(dirname "$0")/checks.sh"
requires --from "rpm, rpmlint" cpack rpm rpmbuild rpmlint
rpmbuild_can_pack
build=$scratch/build
build_program "$source" "$build" "$@"

cpack --config "$build/CPackConfig.cmake" -G RPM -B "$scratch/package" >/dev/null
rpm=$scratch/package/palsquares-$version-1.$(uname -m).rpm
check "cpack made $(basename "$rpm")" test -f "$rpm"
tag() { rpm -qp --qf "%{$1}" "$rpm" 2>/dev/null; }
check "it is not relocatable" test "$(tag PREFIXES)" = "(none)"
files=$(rpm -qlp "$rpm" 2>/dev/null)
expected_files="/usr/bin/palsquares
/usr/share/doc/palsquares
/usr/share/doc/palsquares/changelog.gz
/usr/share/doc/palsquares/copyright
/usr/share/licenses/palsquares
/usr/share/licenses/palsquares/LICENSE
/usr/share/man/man1/palsquares.1.gz"
check "it holds its own files and folders, and nothing else" test "$files" = "$expected_files"
[ "$files" = "$expected_files" ] || echo "$files"
check "its changelog, from CHANGELOG, starts at the version" \
  grep -q -- "^\* .*> - $version-1$" <<<"$(rpm -qp --changelog "$rpm" 2>/dev/null | head -n 1)"
check "its licence file is marked as the licence" \
  test "$(rpm -qp --licensefiles "$rpm" 2>/dev/null)" = /usr/share/licenses/palsquares/LICENSE

lint=$(rpmlint -c "$source/packaging/rpmlint.toml" "$rpm" 2>&1)
findings=$(grep -E '^palsquares[^ ]*: [EW]: ' <<<"$lint")
expected_findings="palsquares.$(uname -m): W: no-url-tag
palsquares.$(uname -m): W: no-manual-page-for-binary palsquares"
[ "$findings" = "$expected_findings" ] || echo "$lint"
check "rpmlint: no error, and only the warnings HACKING.md explains" test "$findings" = "$expected_findings"

finish
