#!/usr/bin/env bash
# The uninstall target, as a user runs it, after each way of installing:
# two installs into the configured prefix (under umask 077, whose folders
# must still be 0755), two into an absolute DESTDIR, one into a prefix
# given to cmake --install (absolute, relative, through a symbolic link,
# and /, under a DESTDIR), one into a prefix configured relative, one into
# a relative DESTDIR, one into a DESTDIR that the install made, and each
# pairing of a DESTDIR (absolute or relative, with a trailing slash or
# without) and a prefix (relative among them) that differs. An
# install or uninstall that does not end in a minute has failed. Each time it leaves the folders exactly as
# they were, with a program of someone else's beside ours. A folder the
# install made that holds someone else's files stays, and goes at a later
# uninstall once they have gone.
#
# usage: uninstall_test.sh SOURCE-DIR
set -uo pipefail
source=$1

. "$(dirname "$0")/checks.sh"

root=$scratch/root prefix=$scratch/root/usr/local stage=$scratch/stage
mkdir -p "$prefix/bin" "$stage" "$scratch/elsewhere" "$scratch/cwd"
echo other >"$prefix/bin/other"
echo other >"$stage/other"
echo other >"$scratch/elsewhere/other"
build=$scratch/build
cmake -S "$source" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null &&
  cmake --build "$build" --target palsquares >/dev/null || { echo "the build failed"; exit 1; }

# Every path under a folder with its mode, so that a folder made and left
# shows, and a file gone does too.
snapshot() { (cd "$1" && find . -printf '%M %p\n' | LC_ALL=C sort); }
install() { timeout 60 cmake --install "$build" "$@" >/dev/null; }
install_twice() { install && install; }
uninstall() { timeout 60 cmake --build "$build" --target uninstall; }
under_umask_077() { (umask 077 && "$@"); }
with_destdir() { (export DESTDIR=$1 && shift && "$@"); }
made_folders_are_0755() { test -z "$(find "$prefix/share" -type d ! -perm 0755)"; }

before=$(snapshot "$root")
check "two installs into the prefix, under umask 077" under_umask_077 install_twice
check "which put the program there" test -x "$prefix/bin/palsquares"
check "and made its folders 0755" made_folders_are_0755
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

before=$(snapshot "$scratch/elsewhere")
check "an install into a prefix given to cmake --install" install --prefix "$scratch/elsewhere/opt"
check "which put the program there" test -x "$scratch/elsewhere/opt/bin/palsquares"
said=$(uninstall)
check "uninstalling names that prefix" grep -qF "Removing what was installed under $scratch/elsewhere/opt" <<<"$said"
check "and leaves its folder exactly as it was" test "$(snapshot "$scratch/elsewhere")" = "$before"

# A relative prefix is the install's folder's, as CMake takes it; the
# uninstall, run from anywhere, takes it away.
before=$(snapshot "$scratch/cwd")
check "an install into a relative prefix" eval '(cd "$scratch/cwd" && install --prefix relative/opt)'
check "which put the program there" test -x "$scratch/cwd/relative/opt/bin/palsquares"
uninstall >/dev/null
check "uninstalling leaves its folder exactly as it was" test "$(snapshot "$scratch/cwd")" = "$before"

ln -s elsewhere "$scratch/link"
before=$(snapshot "$scratch/elsewhere")
check "an install into a prefix through a symbolic link" install --prefix "$scratch/link/opt"
check "which put the program there" test -x "$scratch/elsewhere/opt/bin/palsquares"
uninstall >/dev/null
check "uninstalling leaves the folder it leads to exactly as it was" test "$(snapshot "$scratch/elsewhere")" = "$before"

before=$(snapshot "$stage")
check "an install into the prefix /, under a DESTDIR" with_destdir "$stage" install --prefix /
check "which put the program there" test -x "$stage/bin/palsquares"
with_destdir "$stage" uninstall >/dev/null
check "uninstalling leaves the DESTDIR exactly as it was" test "$(snapshot "$stage")" = "$before"

# Configured relative, the prefix is the configuring folder's.
mkdir "$scratch/configured"
(cd "$scratch/configured" && cmake -S "$source" -B "$build" -DCMAKE_INSTALL_PREFIX=relative/usr >/dev/null)
before=$(snapshot "$scratch/configured")
check "an install into a prefix configured relative" install
check "which put the program there" test -x "$scratch/configured/relative/usr/bin/palsquares"
uninstall >/dev/null
check "uninstalling leaves its folder exactly as it was" test "$(snapshot "$scratch/configured")" = "$before"
cmake -S "$source" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null

# A relative DESTDIR is the install's folder's; the uninstall, run from
# there with the same DESTDIR, takes it away, the folder it made too.
before=$(snapshot "$scratch/cwd")
in_cwd() { (cd "$scratch/cwd" && with_destdir relative/stage "$@"); }
check "an install into a relative DESTDIR" in_cwd install
check "which put the program there" test -x "$scratch/cwd/relative/stage$prefix/bin/palsquares"
in_cwd uninstall >/dev/null
check "uninstalling with that DESTDIR leaves the folder exactly as it was" test "$(snapshot "$scratch/cwd")" = "$before"

# A DESTDIR absolute or relative, given with a trailing slash or without,
# and a prefix absolute, configured or relative, in every pairing that
# differs: the install (stripped) puts the prefix, made absolute from its
# folder, under the DESTDIR, and the uninstall, with the DESTDIR written
# either way, takes it away.
for row in "$stage|$stage|relative/opt" "relative/stage|relative/stage/|relative/opt" "$stage/|$stage|" \
  "relative/stage/|./relative/stage|/opt"; do
  IFS='|' read -r given again relative_prefix <<<"$row"
  prefix_given=() installed_prefix=$prefix
  if [ -n "$relative_prefix" ]; then
    prefix_given=(--prefix "$relative_prefix")
    installed_prefix=$scratch/cwd/${relative_prefix#/}
    [[ $relative_prefix != /* ]] || installed_prefix=$relative_prefix
  fi
  destination=$given
  [[ $given == /* ]] || destination=$scratch/cwd/$given
  before_stage=$(snapshot "$stage") before=$(snapshot "$scratch/cwd")
  what="DESTDIR $given, prefix ${relative_prefix:-configured}"
  check "$what: the install" eval '(cd "$scratch/cwd" && with_destdir "$given" install --strip "${prefix_given[@]}")'
  check "$what: put the program there" test -x "${destination%/}$installed_prefix/bin/palsquares"
  check "$what: stripped, as --strip asks" stripped "${destination%/}$installed_prefix/bin/palsquares"
  (cd "$scratch/cwd" && with_destdir "$again" uninstall >/dev/null)
  check "$what: the uninstall with DESTDIR $again leaves the folders exactly as they were" \
    test "$(snapshot "$scratch/cwd")" = "$before" -a "$(snapshot "$stage")" = "$before_stage"
done

before=$(snapshot "$scratch")
check "an install into a DESTDIR that is not there" with_destdir "$scratch/new/stage" install
with_destdir "$scratch/new/stage" uninstall >/dev/null
check "uninstalling removes the DESTDIR and the folder above it, which the install made" test ! -e "$scratch/new"
check "and leaves the rest as it was" test "$(snapshot "$scratch")" = "$before"

install
mkdir -p "$prefix/share/doc/palsquares/notes"
echo notes >"$prefix/share/doc/palsquares/notes/today"
uninstall >/dev/null
check "a folder of someone else's in a folder the install made stays" test -f "$prefix/share/doc/palsquares/notes/today"
check "and the program goes" test ! -e "$prefix/bin/palsquares"
rm -r "$prefix/share/doc/palsquares/notes"
uninstall >/dev/null
check "once it has gone, a later uninstall removes the folder the install made" test ! -e "$prefix/share/doc/palsquares"
check "and every folder above it that the install made" test ! -e "$prefix/share"

finish
