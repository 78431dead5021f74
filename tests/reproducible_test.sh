#!/usr/bin/env bash
# Builds the package twice, from copies of the source in two folders of
# different names, the second with a space, a quote and a dollar in it, with
# the same SOURCE_DATE_EPOCH, and compares the two packages byte for byte.
#
# usage: reproducible_test.sh SOURCE-DIR PACKAGE-GLOB [CMAKE-ARGUMENT...]
set -uo pipefail
source=$1 package=$2
shift 2
cmake_arguments=("$@")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1766188800}

. "$(dirname "$0")/checks.sh"
case $package in
*.deb) requires --from dpkg-dev dpkg-shlibdeps ;; # packing a .deb needs it
esac

build_in() {
  mkdir -p "$1/source"
  # Not the build folders, which may be inside the source and change while
  # this copies (a distribution builds in obj-ARCH there).
  tar -C "$source" --exclude-tag-all=CMakeCache.txt --exclude=./.git -cf - . | tar -C "$1/source" -xf -
  cmake -S "$1/source" -B "$1/build" -DBUILD_TESTING=OFF "${cmake_arguments[@]}" >/dev/null &&
    cmake --build "$1/build" >/dev/null &&
    (cd "$1/build" && cpack >/dev/null)
}
check "the first build and package" build_in "$scratch/one"
second_folder="$scratch/the second 'one' \$x"
check "the second, from another folder" build_in "$second_folder"
first=$(echo "$scratch"/one/build/$package)
second=$(echo "$second_folder"/build/$package)
check "there is a package" test -f "$first"
check "the two packages are the same, byte for byte" cmp "$first" "$second"

finish
