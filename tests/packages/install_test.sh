#!/usr/bin/env bash
# Installs the built program into a staging folder and packs it as a .deb,
# then runs the installed program and the one unpacked from the package.
# (uninstall_test.sh checks the uninstall target.)
# Packing a .deb without dpkg-shlibdeps fails, since its Depends would be
# missing.
#
# It builds in a folder of its own, configured as the build that runs it.
#
# usage: install_test.sh SOURCE-DIR EXPECTED-LISTING VERSION [CMAKE-ARGUMENT...]
set -uo pipefail
source=$1 expected=$2 version=$3
shift 3

. "$(dirname "$0")/checks.sh"
requires dpkg-deb dpkg-shlibdeps groff cpack
build=$scratch/build
build_program "$source" "$build" "$@"

renders_cleanly() { [ -z "$(gzip -dc "$1" | groff -ww -z -man 2>&1)" ]; }
# A gzip file as gzip -9n makes it: no name and no time in its header.
gzip_without_name_or_time() { [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" = 0000000000 ]; }
names_version() { gzip -dc "$1" | grep -q "$2"; }

# cmake --install into a staging folder, which already has a program of
# someone else's in bin.
stage=$scratch/stage/usr/local
mkdir -p "$stage/bin"
echo other >"$stage/bin/other"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr/local >/dev/null
check "the installed program writes the listing" writes_the_listing "$stage/bin/palsquares" "$expected"
needed=$(readelf -dW "$stage/bin/palsquares" | grep NEEDED)
check "it needs the C library" grep -q 'libc\.so' <<<"$needed"
# Of the C++ library it takes, where it needs one, only what the library
# brings in itself: the report of its assertions, where a packager's flags
# turn them on (-D_GLIBCXX_ASSERTIONS, Fedora's), and libc++'s
# std::to_chars. Nothing of the program's own: no exceptions, no
# allocation, no streams.
imports=$(nm -D --undefined-only "$stage/bin/palsquares" | awk '$1 == "U" { print $2 }' | c++filt |
  grep -E '@(GLIBCXX|CXXABI)_|^std::|^operator (new|delete)|^__cxa_|^__gxx_|^_Unwind_')
brought_in='^(std::__glibcxx_assert_fail\(.*\)@GLIBCXX_[0-9.]*|std::__1::__itoa::__u(32|64)toa\(.*\))$'
check "it imports nothing from the C++ runtime but what the C++ library brings in" \
  test -z "$(grep -vE "$brought_in" <<<"$imports")"
grep -vE "$brought_in" <<<"$imports"
runtime=$(grep -E 'libstdc\+\+|libc\+\+|libm\.so|libgcc_s' <<<"$needed")
check "it needs no C++ runtime but for that" test -z "$runtime" -o -n "$imports"
page=$stage/share/man/man1/palsquares.1.gz
check "the manual page is in section 1, compressed" test -f "$page"
check "the manual page renders with no warnings" renders_cleanly "$page"
check "the manual page names the version" names_version "$page" "palsquares $version"
check "the manual page is compressed without a name or time" gzip_without_name_or_time "$page"
check "the licence is installed" grep -q '^License: Expat' "$stage/share/doc/palsquares/copyright"
check "the changelog starts at the version" names_version "$stage/share/doc/palsquares/changelog.gz" "^palsquares (${version%~unreleased})"
# Between releases (the newest entry UNRELEASED) the version says so.
released_as() {
  case $(gzip -dc "$1" | head -n 1) in
  *") UNRELEASED;"*) [ "$2" = "${2%~unreleased}~unreleased" ] ;;
  *) [ "$2" = "${2%~unreleased}" ] ;;
  esac
}
check "the version says whether the tree is a release's" released_as "$stage/share/doc/palsquares/changelog.gz" "$version"
check "the changelog is compressed without a name or time" gzip_without_name_or_time "$stage/share/doc/palsquares/changelog.gz"
check "the lintian overrides are left out" test ! -e "$stage/share/lintian"

# The .deb, packed from the same build.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >/dev/null
deb=$(echo "$scratch"/package/palsquares_*.deb)
check "cpack made a .deb" test -f "$deb"
field() { dpkg-deb --field "$deb" "$1"; }
check "its version" test "$(field Version)" = "$version"
check "its depends, from dpkg-shlibdeps, name the C library" grep -qE '(^|, )libc6( |,|$)' <<<"$(field Depends)"
contents=$(dpkg-deb --contents "$deb")
check "it holds /usr/bin/palsquares" grep -q ' \./usr/bin/palsquares$' <<<"$contents"
check "it holds the compressed manual page" grep -q ' \./usr/share/man/man1/palsquares\.1\.gz$' <<<"$contents"
check "it holds the copyright file" grep -q ' \./usr/share/doc/palsquares/copyright$' <<<"$contents"
check "it holds the compressed changelog" grep -q ' \./usr/share/doc/palsquares/changelog\.gz$' <<<"$contents"
check "it holds the lintian overrides" grep -q ' \./usr/share/lintian/overrides/palsquares$' <<<"$contents"
# Packed with the compression the packager chose.
cpack --config "$build/CPackConfig.cmake" -G DEB -D CPACK_DEBIAN_COMPRESSION_TYPE=xz -B "$scratch/xz" >/dev/null
members=$(ar t "$(echo "$scratch"/xz/palsquares_*.deb)" 2>&1 | tr '\n' ' ')
check "with CPACK_DEBIAN_COMPRESSION_TYPE=xz, its members are xz" test "$members" = "debian-binary control.tar.xz data.tar.xz "
# Without dpkg-shlibdeps (neither on the PATH nor in the system's folders,
# where cpack looks too), or with one that is found first but cannot run,
# packing a .deb fails, saying what to install, and leaves no .deb.
mkdir "$scratch/broken"
printf '#!/nonexistent/interpreter\n' >"$scratch/broken/dpkg-shlibdeps"
chmod +x "$scratch/broken/dpkg-shlibdeps"
cpack=$(command -v cpack)
for case in without broken; do
  if [ "$case" = without ]; then
    said=$(PATH=/nonexistent "$cpack" -D CMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
      --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/$case-package" 2>&1)
  else
    said=$(PATH="$scratch/broken:$PATH" "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/$case-package" 2>&1)
  fi
  check "$case dpkg-shlibdeps, packing a .deb fails" test $? -ne 0
  check "and says to install dpkg-dev" grep -q 'install dpkg-dev' <<<"$said"
  check "and leaves no .deb" test -z "$(find "$scratch/$case-package" -name '*.deb' 2>/dev/null)"
done
# Without the tool that packs an archive again, the same whoever packs it
# (neither on the PATH nor in the system's folders), packing fails, saying
# what to install, and leaves neither the archive nor a checksum.
for row in TGZ:tar ZIP:zip; do
  generator=${row%:*} tool=${row#*:}
  said=$(PATH=/nonexistent "$cpack" -D CMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
    --config "$build/CPackConfig.cmake" -G "$generator" -B "$scratch/without-$tool" 2>&1)
  check "without $tool, packing the $generator archive fails" test $? -ne 0
  check "and says to install $tool" grep -q "install $tool" <<<"$said"
  check "and leaves no archive and no checksum" test -z "$(find "$scratch/without-$tool" -maxdepth 1 -type f)"
done
dpkg-deb -x "$deb" "$scratch/unpacked"
check "the unpacked program writes the listing" writes_the_listing "$scratch/unpacked/usr/bin/palsquares" "$expected"

finish
