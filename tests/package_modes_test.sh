#!/usr/bin/env bash
# Builds and packs from a copy of the tree whose files are 0664 and whose
# scripts are 0775 (as git archive, or a clone under umask 002, makes them),
# under umask 002, and checks that every package holds its folders and
# programs 0755 and its other files 0644, that its program is stripped, and
# that lintian finds nothing in the .deb.
#
# usage: package_modes_test.sh SOURCE-DIR GENERATORS [CMAKE-ARGUMENT...]
#   GENERATORS: cpack's, separated by commas (DEB,RPM,TGZ, or ZIP)
set -uo pipefail
source=$1 generators=$2
shift 2
cmake_arguments=("$@")

. "$(dirname "$0")/checks.sh"
case $generators in
*DEB*) requires --from dpkg-dev dpkg-shlibdeps ;;
esac
case $generators in
*RPM*) requires --from rpm rpmbuild && rpmbuild_can_pack ;;
esac

umask 002
copy_tree "$source" "$scratch/source"
find "$scratch/source" -type f -perm -u+x -exec chmod 0775 {} +
find "$scratch/source" -type f ! -perm -u+x -exec chmod 0664 {} +
cmake -S "$scratch/source" -B "$scratch/build" -DBUILD_TESTING=OFF "${cmake_arguments[@]}" >/dev/null &&
  cmake --build "$scratch/build" >/dev/null &&
  (cd "$scratch/build" && cpack -G "${generators//,/;}" >/dev/null) || { echo "the build or the packing failed"; exit 1; }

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
for package in "$scratch"/build/palsquares[-_]*.{deb,rpm,tar.gz,zip}; do
  [ -f "$package" ] || continue
  name=$(basename "$package")
  wrong=$(wrong_modes "$package")
  [ -z "$wrong" ] || echo "$wrong"
  check "$name: folders and the program 0755, other files 0644" test -z "$wrong"
  check "$name: it has entries" test -n "$(entries "$package")"
done
# Every package's program is stripped: no symbols, no compilers' notes.
for package in "$scratch"/build/palsquares[-_]*.{deb,rpm,tar.gz}; do
  [ -f "$package" ] || continue
  unpacked=$scratch/unpacked/$(basename "$package")
  mkdir -p "$unpacked"
  case $package in
  *.deb) dpkg-deb -x "$package" "$unpacked" && program=$unpacked/usr/bin/palsquares ;;
  *.rpm) (cd "$unpacked" && rpm2cpio "$package" | cpio -idm --quiet) && program=$unpacked/usr/bin/palsquares ;;
  *.tar.gz) tar -C "$unpacked" -xzf "$package" && program=$unpacked/$(basename "$package" .tar.gz)/palsquares ;;
  esac
  check "$(basename "$package"): its program has no symbols and no .comment" stripped "$program"
  # Only the static release's archive has the release's name.
  if [[ $package == *.tar.gz ]] && readelf -lW "$program" | grep -q 'Requesting program interpreter'; then
    check "$(basename "$package"): a dynamically linked program's archive says so in its name" \
      test "${package%-dynamic.tar.gz}" != "$package"
  fi
done
deb=$(echo "$scratch"/build/palsquares_*.deb)
if [ -f "$deb" ] && command -v lintian >/dev/null; then
  check "lintian --pedantic finds nothing in the .deb" lintian_finds_nothing "$deb"
fi

finish
