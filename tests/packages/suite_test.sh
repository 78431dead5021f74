#!/usr/bin/env bash
# The package tests, run as a packager or a maintainer runs them, from a
# copy of the tree configured for its own: one CASE at a time.
#   private-folder  the tree in a folder only its owner can reach (as
#                   /root is), as root, whose reproducible tests build
#                   the second time as another user
#   jobserver       run by make -j3 test, whose jobserver's descriptors
#                   are named in the MAKEFLAGS the tests inherit
#   host-flags      with the host's flags exported (-m64 -fcf-protection,
#                   among Fedora's on x86_64), which no cross build takes
#   tmpdir          as root, with a TMPDIR that others can reach but only
#                   root can write (0755), where the reproducible tests'
#                   second build, as another user, makes its files too
# It passes when the tests it runs pass, and at least one of them ran; it
# skips, saying why, where none could, or where the case cannot be made.
#
# usage: suite_test.sh SOURCE-DIR CASE
set -uo pipefail
source=$1 case=$2

. "$(dirname "$0")/checks.sh"
requires cmake ctest make

cross='^install\.ArchiveIsReproducible\.'
environment=() as_root="" by_make=""
case $case in
private-folder) tests=$cross as_root=yes ;;
# make hands its ARGS to the shell: a name with nothing the shell reads.
jobserver) tests=install.DynamicArchiveIsReproducible by_make=yes ;;
host-flags) tests=$cross environment=(CXXFLAGS="-m64 -fcf-protection") ;;
tmpdir) tests='^install\.DebIsReproducible$' as_root=yes ;;
*) echo "suite_test.sh: no such case: $case" >&2; exit 1 ;;
esac
[ -z "$as_root" ] || [ "$(id -u)" -eq 0 ] ||
  { echo "skipped: the reproducible tests build as another user only when run as root"; exit 77; }
if [ "$case" = tmpdir ]; then
  tmp=$(mktemp -d) # beside the test's own folder, which others cannot reach
  trap 'rm -rf "$scratch" "$tmp"' EXIT
  chmod 0755 "$tmp"
  environment=(TMPDIR="$tmp")
fi

# Under the test's own folder, which mktemp makes 0700.
tree=$scratch/private/tree
copy_tree "$source" "$tree"
cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=ON >/dev/null || { echo "FAILED: configuring the copy"; exit 1; }
run=(ctest --test-dir "$tree/build" -V -R "$tests")
[ -z "$by_make" ] || run=(make -C "$tree/build" -j3 test "ARGS=-V -R $tests")
said=$(env "${environment[@]}" "${run[@]}" 2>&1)
status=$?
echo "$said"

ran=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' <<<"$said")
failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Timeout|Not Run|Exception)' <<<"$said")
check "ctest ended with 0" test "$status" -eq 0
check "no test failed" test "$failed" -eq 0
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ] || { finish; exit 1; }
if [ "$ran" -eq 0 ]; then
  echo "skipped: none of the tests could run here (their reasons above)"
  exit 77
elif [[ $case == private-folder || $case == tmpdir ]] && grep -q 'not varied: the user' <<<"$said"; then
  echo "skipped: the second build was not another user's (the reason above)"
  exit 77
fi
finish
