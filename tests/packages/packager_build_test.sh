#!/usr/bin/env bash
# Builds the program as a packager would, each from nothing in a folder of
# its own: with their own flags over the project's, and with Fedora's
# default flags, warnings as errors; without the tests and without
# GoogleTest; a first build that asks for nothing, without GoogleTest; and
# asking for the tests without GoogleTest, which must stop and say what to
# install. A ctest where the tests are not built fails, saying why. With
# libc++, instead, a first build with a C++ library GoogleTest cannot be
# linked with (clang++ and libc++), which skips where they are missing.
#
# usage: packager_build_test.sh SOURCE-DIR [libc++]
set -uo pipefail
source=$1 case=${2:-}

. "$(dirname "$0")/checks.sh"

configure() { cmake -S "$source" -B "$scratch/$1" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${@:2}"; }
build() { cmake --build "$scratch/$1" --target palsquares >/dev/null; }
builds() { configure "$@" >/dev/null && build "$1"; }
# CMake and ctest wrap their messages: the words are looked for across the lines.
says() { grep -qF -- "$2" <<<"$(tr -s ' \n' '  ' <<<"$1")"; } # TEXT WORDS
# A packager's check (debhelper's dh_auto_test, rpm's %ctest) runs ctest.
fails_saying() { ! said=$(ctest --test-dir "$scratch/$1" --output-on-failure 2>&1) && says "$said" "$2"; }

if [ "$case" = libc++ ]; then
  # clang++ with libc++, which Debian's GoogleTest, built for libstdc++,
  # cannot be linked with: the program builds, and the tests are not built.
  requires --from clang clang++
  echo 'int main() {}' | clang++ -stdlib=libc++ -x c++ - -o "$scratch/libcxx-probe" 2>/dev/null ||
    { echo "skipped: clang++ cannot link with libc++ (apt-get install libc++-dev libc++abi-dev)"; exit 77; }
  libcxx=$(CXX=clang++ CXXFLAGS=-stdlib=libc++ configure libcxx 2>&1)
  check "with libc++, a first build configures" test $? -eq 0
  check "and says GoogleTest cannot be linked with it" says "$libcxx" \
    "The tests are not built: GoogleTest cannot be linked with this build's C++ library"
  check "and builds the program" build libcxx
  check "and its ctest fails, saying why" fails_saying libcxx "GoogleTest cannot be linked"
  finish
  exit
fi

# Their own choice of each hardening option holds over the project's.
with_their_flags() {
  CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3 -fno-stack-protector" LDFLAGS="-Wl,-z,lazy" builds theirs -DCMAKE_BUILD_TYPE=None
}
check "their own _FORTIFY_SOURCE=3, stack protector, binding and -O2 build warning-free" with_their_flags
check "and their _FORTIFY_SOURCE is the one used" grep -q 'D_FORTIFY_SOURCE=3' "$scratch/theirs/compile_commands.json"
check "and the project's is not" test -z "$(grep 'D_FORTIFY_SOURCE=2' "$scratch/theirs/compile_commands.json")"
unprotected() { ! readelf -W --dyn-syms "$1" | grep -q __stack_chk_fail; }
check "and the program has no stack protector" unprotected "$scratch/theirs/palsquares"
binds_lazily() { ! readelf -W -d "$1" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW'; }
check "and binds lazily" binds_lazily "$scratch/theirs/palsquares"
# Fedora's %build flags (redhat-rpm-config), as far as this compiler takes them.
with_fedora_flags() { (packager_flags fedora && builds fedora -DCMAKE_BUILD_TYPE=None); }
check "Fedora's default flags build warning-free" with_fedora_flags
check "and that program writes the listing" writes_the_listing "$scratch/fedora/palsquares" "$source/tests/expected-listing.txt"

check "without the tests, nothing needs GoogleTest" \
  builds nocheck -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
check "and its ctest fails, saying how to build them and what to install" fails_saying nocheck \
  "configure with -DBUILD_TESTING=ON, with GoogleTest installed (apt-get install libgtest-dev on Debian and Ubuntu"
# A newcomer's first build asks for nothing: without GoogleTest it builds
# the program, and says that the tests are not built and what to install.
first=$(configure first -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1)
check "a first build without GoogleTest configures" test $? -eq 0
check "and says the tests are not built, and what to install" says "$first" \
  'The tests are not built: GoogleTest is not installed. For the tests: apt-get install libgtest-dev on Debian and Ubuntu, dnf install gtest-devel on Fedora'
check "and builds the program" build first
check "and its ctest fails, saying what to install" fails_saying first "dnf install gtest-devel on Fedora"
asked=$(configure check -DBUILD_TESTING=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1)
check "asking for the tests without GoogleTest stops" test $? -ne 0
check "and says what to install" says "$asked" 'apt-get install libgtest-dev'

finish
