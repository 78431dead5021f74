#!/usr/bin/env bash
# Builds a package twice, from copies of the source in two folders of
# different names (the second with a space, a quote and a dollar in it,
# where the generator takes such a folder, and its files dated long ago),
# with SOURCE_DATE_EPOCH unset, and compares the two packages byte for
# byte: the time they carry is the source's own. Then packs the first build
# again with a SOURCE_DATE_EPOCH set, which the package's entries must
# carry instead.
#
# usage: reproducible_test.sh SOURCE-DIR GENERATOR PACKAGE-GLOB [CMAKE-ARGUMENT...]
set -uo pipefail
source=$1 generator=$2 package=$3
shift 3
cmake_arguments=("$@")
unset SOURCE_DATE_EPOCH

. "$(dirname "$0")/checks.sh"
case $generator in
DEB) requires --from dpkg-dev dpkg-shlibdeps ;; # packing a .deb needs it
RPM) requires --from rpm rpmbuild && rpmbuild_can_pack ;;
esac

# The second copy's files are dated long before the release, as in a tree
# checked out before its CHANGELOG entry was written: no time of theirs may
# show.
build_in() {
  copy_tree "$source" "$1/source"
  [ "${2:-}" != old ] || find "$1/source" -exec touch -h -d @946684800 {} +
  cmake -S "$1/source" -B "$1/build" -DBUILD_TESTING=OFF "${cmake_arguments[@]}" >/dev/null &&
    cmake --build "$1/build" >/dev/null &&
    (cd "$1/build" && cpack -G "$generator" >/dev/null)
}
check "the first build and package" build_in "$scratch/one"
if [ "$generator" = RPM ]; then
  second_folder="$scratch/the-second-one" # rpmbuild takes no folder with a space
else
  second_folder="$scratch/the second 'one' \$x"
fi
check "the second, from another folder" build_in "$second_folder" old
first=$(echo "$scratch"/one/build/$package)
second=$(echo "$second_folder"/build/$package)
check "there is a package" test -f "$first"
check "the two packages are the same, byte for byte" cmp "$first" "$second"

# The distinct times the package's entries carry, in UTC. A .zip's are
# local times without a zone, and are not read: that its entries take no
# time of the files shows in the comparison above, with the second tree's
# files dated long ago.
entry_times() {
  case $1 in
  *.deb) dpkg-deb --fsys-tarfile "$1" | TZ=UTC0 tar -tv --full-time ;;
  *.tar.gz) TZ=UTC0 tar -tzv --full-time -f "$1" ;;
  *.rpm) rpm -qp --qf '[%{FILEMTIMES}\n]' "$1" 2>/dev/null | while read -r time; do date -u -d "@$time" '+%F %T'; done ;;
  esac | awk '{ print (NF >= 5 ? $4 " " $5 : $0) }' | sort -u
}
carry() { [ "$(entry_times "$1")" = "$(date -u -d "@$2" '+%F %T')" ]; } # PACKAGE SECONDS
release_date=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$source/CHANGELOG" | head -n 1)
[ "$generator" = ZIP ] ||
  check "its entries carry the newest CHANGELOG entry's time" carry "$first" "$(date -d "$release_date" +%s)"
cp "$first" "$scratch/unset"
(cd "$scratch/one/build" && SOURCE_DATE_EPOCH=1700000000 cpack -G "$generator" >/dev/null)
differs() { ! cmp -s "$1" "$2"; }
check "with SOURCE_DATE_EPOCH set, the package is another" differs "$first" "$scratch/unset"
[ "$generator" = ZIP ] || check "and its entries carry that time" carry "$first" 1700000000

finish
