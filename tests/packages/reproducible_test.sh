#!/usr/bin/env bash
# Builds a package twice, with SOURCE_DATE_EPOCH unset, and compares the two
# byte for byte: the time they carry is the source's own, and nothing of
# the builder's shows. The second build varies, from the first:
#   - the folder (its name has a space, a quote and a dollar where the
#     generator and the flags take one), and its source files, dated long
#     ago, 0664 and its scripts 0775 (as git archive, or a clone under umask
#     002, makes them);
#   - the umask (077 against 022), the time zone and the locale, HOME,
#     TMPDIR (its own, which its user can write) and the number of
#     parallel jobs;
#   - the user, where the test runs as root (another uid and gid);
#   - the order in which the file system lists the source's and the build's
#     folders, where a shuffling one can be mounted (disorderfs, with FUSE,
#     as root);
#   - the date: thirty days before the newest CHANGELOG entry (faketime).
# A variation that cannot be made here is said, and not counted. The
# package holds its folders and program 0755 and its other files 0644, its
# program stripped, and lintian finds nothing in a .deb. Then packs
# the first build again with a SOURCE_DATE_EPOCH set, which the package's
# entries must carry instead. With --flags, both builds take a distribution's
# package build flags (packager_flags in checks.sh), with build type None.
# With --needs, it skips unless each tool named is installed (a cross
# toolchain's compiler and emulator). With --dated-ahead, both trees' newest
# CHANGELOG entry is dated thirty days from now, as a tree built before the
# date of its entry is. With --toolchain, both builds are cross builds with
# that toolchain file: a path in the source tree, which each build takes
# from its own copy, or else an absolute one; they take none of the host's
# flags from the environment.
#
# usage: reproducible_test.sh [--flags=debian-lto|fedora] [--needs=TOOL,...] [--dated-ahead] [--toolchain=FILE]
#          SOURCE-DIR GENERATOR PACKAGE-GLOB [CMAKE-ARGUMENT...]
set -uo pipefail
flags="" needs="" dated_ahead="" toolchain=""
while :; do
  case $1 in
  --flags=*) flags=${1#--flags=} ;;
  --needs=*) needs=${1#--needs=} ;;
  --dated-ahead) dated_ahead=yes ;;
  --toolchain=*) toolchain=${1#--toolchain=} ;;
  *) break ;;
  esac
  shift
done
source=$1 generator=$2 package=$3
shift 3
cmake_arguments=("$@")
unset SOURCE_DATE_EPOCH

. "$(dirname "$0")/checks.sh"
[ -z "$needs" ] || requires ${needs//,/ }
if [ -n "$flags" ]; then
  packager_flags "$flags" || exit 1
  cmake_arguments+=(-DCMAKE_BUILD_TYPE=None)
fi
if [ -n "$toolchain" ]; then
  # The host's flags are not the target's: a cross compiler refuses some
  # (-m64, -fcf-protection).
  for variable in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do
    [ -z "${!variable:-}" ] || echo "not taken: $variable from the environment, which is the host's (a cross build)"
    unset "$variable"
  done
fi
case $generator in
DEB) requires --from dpkg-dev dpkg-shlibdeps ;; # packing a .deb needs it
RPM) requires --from rpm rpmbuild && rpmbuild_can_pack ;;
ZIP) requires --from "zip, unzip" zip zipinfo ;; # packing a .zip needs zip; zipinfo reads its times
esac

first_folder=$scratch/one
if [ "$generator" = RPM ]; then
  second_folder="$scratch/the-second-one" # rpmbuild takes no folder with a space
elif [[ ${CXXFLAGS:-} == *-flto* ]]; then
  second_folder="$scratch/the second one" # link-time optimization maps no folder with a $ or a quote
else
  second_folder="$scratch/the second 'one' \$x"
fi
mkdir -p "$first_folder" "$second_folder/build" "$second_folder/source" "$second_folder/home" "$second_folder/tmp"
# A copy of the source tree, its newest CHANGELOG entry dated ahead where asked.
ahead=$(date -u -d '+30 days' '+%a, %d %b %Y %H:%M:%S +0000')
copy_source() {
  copy_tree "$source" "$1"
  [ -z "$dated_ahead" ] || sed -i "0,/^\( -- .*>  \).*$/s//\1$ahead/" "$1/CHANGELOG"
}
copy_source "$first_folder/source"
# The toolchain file a build takes: its own copy's, where it is the tree's.
toolchain_of() { # SOURCE-COPY
  case $toolchain in
  /*) echo "$toolchain" ;;
  *) echo "$1/$toolchain" ;;
  esac
}

# The second build as another user, where this runs as root and that user
# can reach the folder.
as_other=()
other=4242
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 0755 "$scratch"
  chown -R "$other:$other" "$second_folder"
  as_other=(setpriv --reuid=$other --regid=$other --clear-groups)
  if ! "${as_other[@]}" test -w "$second_folder/build"; then
    echo "not varied: the user ($second_folder cannot be reached as uid $other)"
    as_other=()
  fi
else
  echo "not varied: the user (the test runs as a user other than root)"
fi

# The second source and build folders on disorderfs, which lists each
# folder in a shuffled order, where it can be mounted.
mounted=()
unmount() {
  local folder
  for folder in "${mounted[@]}"; do
    fusermount3 -u "$folder" 2>/dev/null || fusermount -u "$folder"
  done
}
trap 'unmount; rm -rf "$scratch"' EXIT
if command -v disorderfs >/dev/null && [ -w /dev/fuse ]; then
  for folder in "$second_folder/source" "$second_folder/build"; do
    mkdir "$folder-underneath"
    [ ${#as_other[@]} -eq 0 ] || chown "$other:$other" "$folder-underneath"
    if disorderfs --quiet --shuffle-dirents=yes --multi-user=yes "$folder-underneath" "$folder" >/dev/null 2>&1; then
      mounted+=("$folder")
    else
      echo "not varied: the order $folder lists its files in (disorderfs could not mount)"
    fi
  done
else
  echo "not varied: the order folders are listed in (needs disorderfs and FUSE)"
fi

copy_source "$second_folder/source"
# The second copy's files have a packager's modes, and are dated long
# before the release, as in a tree checked out before its CHANGELOG entry
# was written: no mode or time of theirs may show.
find "$second_folder/source" -type f -perm -u+x -exec chmod 0775 {} +
find "$second_folder/source" -type f ! -perm -u+x -exec chmod 0664 {} +
find "$second_folder/source" -exec touch -h -d @946684800 {} +
[ ${#as_other[@]} -eq 0 ] || chown -R "$other:$other" "$second_folder/source"

# The second build on a date thirty days before the newest CHANGELOG entry,
# as on a machine whose clock is behind: its clock only, with the files'
# own times as the file system gives them (NO_FAKE_STAT).
release_date=$(sed -n 's/^ -- .*>  \(.*\)$/\1/p' "$first_folder/source/CHANGELOG" | head -n 1)
release_epoch=$(date -d "$release_date" +%s)
on_an_earlier_date=()
if command -v faketime >/dev/null; then
  on_an_earlier_date=(env NO_FAKE_STAT=1 faketime "$(date -u -d "@$((release_epoch - 30 * 86400))" '+%Y-%m-%d %H:%M:%S')")
else
  echo "not varied: the date (needs faketime)"
fi

# Builds and packs, with the cmake arguments after the folders and the
# number of parallel jobs.
build() { # SOURCE BUILD JOBS [CMAKE-ARGUMENT...]
  cmake -S "$1" -B "$2" -DBUILD_TESTING=OFF "${@:4}" >/dev/null &&
    cmake --build "$2" --parallel "$3" >/dev/null &&
    (cd "$2" && cpack -G "$generator" >/dev/null)
}
export -f build
export generator
first_arguments=("${cmake_arguments[@]}") second_arguments=("${cmake_arguments[@]}")
if [ -n "$toolchain" ]; then
  first_arguments+=(--toolchain "$(toolchain_of "$first_folder/source")")
  second_arguments+=(--toolchain "$(toolchain_of "$second_folder/source")")
fi
first_build() { (umask 022 && TZ=UTC0 LC_ALL=C build "$first_folder/source" "$first_folder/build" 4 "${first_arguments[@]}"); }
second_build() {
  (umask 077 && "${as_other[@]}" env TZ=JST-9 LC_ALL=C.UTF-8 HOME="$second_folder/home" TMPDIR="$second_folder/tmp" \
    "${on_an_earlier_date[@]}" \
    bash -c 'build "$@"' bash "$second_folder/source" "$second_folder/build" 1 "${second_arguments[@]}")
}
check "the first build and package" first_build
check "the second, varied" second_build
first=$(echo "$first_folder"/build/$package)
second=$(echo "$second_folder"/build/$package)
check "there is a package" test -f "$first"

# What two packages hold, entry by entry in their order, with each entry's
# mode, owners, size and time, and the package's own fields.
listing() {
  case $1 in
  *.deb) ar tv "$1" && dpkg-deb --info "$1" && dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --numeric-owner ;;
  *.tar.gz) tar -tzv --full-time --numeric-owner -f "$1" ;;
  *.rpm) rpm -qp --info --dump "$1" 2>/dev/null ;;
  *.zip) cmake -E tar tvf "$1" ;;
  esac
}
same() {
  cmp -s "$1" "$2" && return
  echo "$(basename "$1") differs between the two builds:"
  if diff <(listing "$1") <(listing "$2"); then
    echo "(the listings are the same: the entries' contents differ)"
  fi
  cmp "$1" "$2"
  return 1
}
check "the two packages are the same, byte for byte" same "$first" "$second"

# Each entry of a package as its mode (drwxr-xr-x) and its path.
entries() {
  case $1 in
  *.deb) dpkg-deb --contents "$1" | awk '{ print $1, $NF }' ;;
  *.rpm) rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" 2>/dev/null ;;
  *) cmake -E tar tvf "$1" | awk '{ print $1, $NF }' ;;
  esac
}
# The entries whose mode is not the one for their kind: a folder or a
# program 0755, anything else 0644.
wrong_modes() {
  entries "$1" | awk '
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x") print; next }
    $2 ~ /\/bin\/palsquares$|^[^\/]+\/palsquares(\.exe)?$/ { if ($1 != "-rwxr-xr-x") print; next }
    { if ($1 != "-rw-r--r--") print }'
}
wrong=$(wrong_modes "$first")
[ -z "$wrong" ] || echo "$wrong"
check "its folders and program are 0755, its other files 0644" test -z "$wrong"
# Its program, unpacked: stripped, where it is an ELF program, and in an
# archive, named -dynamic where it is not the static release's.
unpacked=$scratch/unpacked
mkdir -p "$unpacked"
program=""
case $first in
*.deb) dpkg-deb -x "$first" "$unpacked" && program=$unpacked/usr/bin/palsquares ;;
*.rpm) (cd "$unpacked" && rpm2cpio "$first" | cpio -idm --quiet) && program=$unpacked/usr/bin/palsquares ;;
*.tar.gz) tar -C "$unpacked" -xzf "$first" && program=$unpacked/$(basename "$first" .tar.gz)/palsquares ;;
esac
if [ -n "$program" ]; then
  check "its program has no symbols and no .comment" stripped "$program"
  if [[ $first == *.tar.gz ]] && readelf -lW "$program" | grep -q 'Requesting program interpreter'; then
    check "a dynamically linked program's archive says so in its name" test "${first%-dynamic.tar.gz}" != "$first"
  fi
fi
if [[ $first == *.deb ]] && command -v lintian >/dev/null; then
  check "lintian --pedantic finds nothing in the .deb" lintian_finds_nothing "$first"
fi

# The distinct times the package's entries carry, in UTC. A .zip's are the
# times of a zone, which its packing makes UTC.
entry_times() {
  case $1 in
  *.deb) dpkg-deb --fsys-tarfile "$1" | TZ=UTC0 tar -tv --full-time ;;
  *.tar.gz) TZ=UTC0 tar -tzv --full-time -f "$1" ;;
  *.rpm) rpm -qp --qf '[%{FILEMTIMES}\n]' "$1" 2>/dev/null | while read -r time; do date -u -d "@$time" '+%F %T'; done ;;
  *.zip) TZ=UTC0 zipinfo -T "$1" | sed -n 's/^.* \([0-9]\{4\}\)\([0-9][0-9]\)\([0-9][0-9]\)\.\([0-9][0-9]\)\([0-9][0-9]\)\([0-9][0-9]\) .*$/\1-\2-\3 \4:\5:\6/p' ;;
  esac | awk '{ print (NF >= 5 ? $4 " " $5 : $0) }' | sort -u
}
carry() { [ "$(entry_times "$1")" = "$(date -u -d "@$2" '+%F %T')" ]; } # PACKAGE SECONDS
check "its entries carry the newest CHANGELOG entry's time" carry "$first" "$release_epoch"
cp "$first" "$scratch/unset"
(cd "$first_folder/build" && SOURCE_DATE_EPOCH=1700000000 cpack -G "$generator" >/dev/null)
differs() { ! cmp -s "$1" "$2"; }
check "with SOURCE_DATE_EPOCH set, the package is another" differs "$first" "$scratch/unset"
check "and its entries carry that time" carry "$first" 1700000000

finish
