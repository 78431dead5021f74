#!/usr/bin/env bash
# Builds and packs from a copy of the tree whose files are 0664 and whose
# scripts are 0775 (as git archive, or a clone under umask 002, makes them),
# under umask 002, and checks that every package holds its folders and
# programs 0755 and its other files 0644, that the .tar.gz's program is
# stripped, and that lintian finds nothing in the .deb.
#
# usage: package_modes_test.sh SOURCE-DIR GENERATORS [CMAKE-ARGUMENT...]
#   GENERATORS: cpack's, separated by semicolons (DEB;RPM;TGZ, or ZIP)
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
  (cd "$scratch/build" && cpack -G "$generators" >/dev/null) || { echo "the build or the packing failed"; exit 1; }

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
# The release archive's program is stripped as every package's is: no
# symbols, no compilers' notes.
for archive in "$scratch"/build/palsquares-*.tar.gz; do
  [ -f "$archive" ] || continue
  mkdir -p "$scratch/unpacked"
  tar -C "$scratch/unpacked" -xzf "$archive"
  sections=$(readelf -SW "$scratch/unpacked/$(basename "$archive" .tar.gz)/palsquares")
  check "$(basename "$archive"): its program has no symbols and no .comment" \
    test -z "$(grep -E ' \.(symtab|strtab|comment) ' <<<"$sections")"
  # Only the static release's archive has the release's name.
  if grep -q 'Requesting program interpreter' <<<"$(readelf -lW "$scratch/unpacked/$(basename "$archive" .tar.gz)/palsquares")"; then
    check "$(basename "$archive"): a dynamically linked program's archive says so in its name" \
      test "${archive%-dynamic.tar.gz}" != "$archive"
  fi
done
deb=$(echo "$scratch"/build/palsquares_*.deb)
if [ -f "$deb" ] && command -v lintian >/dev/null; then
  check "lintian --pedantic finds nothing in the .deb" lintian_finds_nothing "$deb"
fi

finish
