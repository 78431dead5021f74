#!/usr/bin/env bash
# The static release: a program with no shared library and no loader that
# writes the listing in an empty root holding nothing but itself (and the
# emulator, for another processor), whose own code allocates nothing, and
# its .tar.gz with a checksum that sha256sum -c accepts.
#
# With --empty-root, only the run in the empty root, which skips where
# none can be made.
#
# usage: static_test.sh [--empty-root] BUILD-DIR EXPECTED-LISTING VERSION PROCESSOR pie|fixed NM [EMULATOR]
#   PROCESSOR names the archive; pie: position-independent (static-pie),
#   fixed: at a fixed address, where the C library has no static-pie; NM
#   reads the build's objects; EMULATOR, a static qemu-user, runs a program
#   built for another processor, in the empty root too.
set -uo pipefail
empty_root=""
[ "$1" != --empty-root ] || { empty_root=yes; shift; }
build=$1 expected=$2 version=$3 processor=$4 position=$5 nm=$6 emulator=${7:-}
program=$build/palsquares

. "$(dirname "$0")/checks.sh"
requires readelf cpack sha256sum

# Runs a program of the build's processor.
run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }

if [ -n "$empty_root" ]; then
  # In an empty root, holding the emulator beside it when there is one: as
  # root, or as root of a user namespace of its own.
  [ "$(id -u)" -eq 0 ] || unshare -r true 2>/dev/null ||
    { echo "skipped: the run in an empty root needs root or user namespaces"; exit 77; }
  mkdir "$scratch/root"
  cp "$program" "$scratch/root/palsquares"
  inside=(/palsquares)
  if [ -n "$emulator" ]; then
    cp "$emulator" "$scratch/root/emulator"
    inside=(/emulator /palsquares)
  fi
  if [ "$(id -u)" -eq 0 ]; then
    chroot "$scratch/root" "${inside[@]}" </dev/null >"$scratch/listing.txt"
  else
    unshare -r chroot "$scratch/root" "${inside[@]}" </dev/null >"$scratch/listing.txt"
  fi
  check "in an empty root it ends with 0" test $? -eq 0
  check "in an empty root it writes the listing" cmp -s "$scratch/listing.txt" "$expected"
  finish
  exit
fi

headers=$(readelf -lW "$program") dynamic=$(readelf -dW "$program")
check "no interpreter" test -z "$(grep INTERP <<<"$headers")"
check "no shared library" test -z "$(grep NEEDED <<<"$dynamic")"
if [ "$position" = pie ]; then
  check "position-independent, for address randomization" grep -q 'Type: *DYN' <<<"$(readelf -hW "$program")"
else
  check "at a fixed address, as a plain static program" grep -q 'Type: *EXEC' <<<"$(readelf -hW "$program")"
fi

# The program's own code, before the C and C++ libraries are linked in, calls
# no allocation.
allocations='^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|_Zn[wa]m.*|_Zd[la]Pv.*)$'
own=$("$nm" -u --format=just-symbols "$build/libconsole.a" "$build/libpalindrome.a" \
  "$build/CMakeFiles/palsquares.dir/src/main.cpp.o" 2>/dev/null | grep -E "$allocations")
check "its own code calls no allocation" test -z "$own"

cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$scratch/package" >/dev/null
name=palsquares-$version-linux-$processor
check "cpack made $name.tar.gz" test -f "$scratch/package/$name.tar.gz"
check "sha256sum -c accepts its checksum" bash -c "cd '$scratch/package' && sha256sum -c --quiet '$name.tar.gz.sha256'"
listed=$(tar -tzf "$scratch/package/$name.tar.gz" | sort | tr '\n' ' ')
check "it holds its folder, the program, its manual page, the licence, the changelog and the README" \
  test "$listed" = "$name/ $name/CHANGELOG $name/LICENSE $name/README.md $name/palsquares $name/palsquares.1 "
tar -C "$scratch" -xzf "$scratch/package/$name.tar.gz"
check "its program has no symbols and no .comment" stripped "$scratch/$name/palsquares"
run "$scratch/$name/palsquares" </dev/null >"$scratch/unpacked.txt"
check "the unpacked program writes the listing" cmp -s "$scratch/unpacked.txt" "$expected"

finish
