#!/usr/bin/env bash
# The uninstall target, as a user runs it: after two installs into a real
# prefix, and after two into a DESTDIR, it leaves the prefix and the DESTDIR
# exactly as they were, with a program of someone else's beside ours; and a
# file of someone else's put into a folder the install made stays, with its
# folder.
#
# usage: uninstall_test.sh SOURCE-DIR
set -uo pipefail
source=$1

. "$(dirname "$0")/checks.sh"

root=$scratch/root prefix=$scratch/root/usr/local stage=$scratch/stage
mkdir -p "$prefix/bin" "$stage"
echo other >"$prefix/bin/other"
echo other >"$stage/other"
cmake -S "$source" -B "$scratch/build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null &&
  cmake --build "$scratch/build" --target palsquares >/dev/null || { echo "the build failed"; exit 1; }

# Every path under a folder with its mode, so that a folder made and left
# shows, and a file gone does too.
snapshot() { (cd "$1" && find . -printf '%M %p\n' | LC_ALL=C sort); }
install_twice() { cmake --install "$scratch/build" >/dev/null && cmake --install "$scratch/build" >/dev/null; }
uninstall() { cmake --build "$scratch/build" --target uninstall; }

before=$(snapshot "$root")
check "two installs into the prefix" install_twice
check "which put the program there" test -x "$prefix/bin/palsquares"
said=$(uninstall)
check "uninstalling names the prefix" grep -qF "Removing what was installed under $prefix" <<<"$said"
check "and leaves the prefix exactly as it was" test "$(snapshot "$root")" = "$before"

before=$(snapshot "$stage")
export DESTDIR=$stage
check "two installs into a DESTDIR" install_twice
check "which put the program there" test -x "$stage$prefix/bin/palsquares"
said=$(uninstall)
unset DESTDIR
check "uninstalling names the DESTDIR and the prefix" grep -qF "Removing what was installed under $stage$prefix" <<<"$said"
check "and leaves the DESTDIR exactly as it was" test "$(snapshot "$stage")" = "$before"

cmake --install "$scratch/build" >/dev/null
echo notes >"$prefix/share/doc/palsquares/notes"
uninstall >/dev/null
check "a file of someone else's in a folder the install made stays" test -f "$prefix/share/doc/palsquares/notes"
check "and the program goes" test ! -e "$prefix/bin/palsquares"

finish
