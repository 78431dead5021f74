# Shared by the shell tests; source it first. It makes $scratch, a folder of
# the test's own that is removed when the test ends, and gives:
#   requires [--from PACKAGES] TOOL...  skips the test (status 77) unless
#                                       each tool is installed
#   rpmbuild_can_pack                   skips the test (status 77) where
#                                       rpmbuild cannot pack: $scratch's name
#                                       has a space
#   check WHAT COMMAND...               runs a check and counts it
#   lintian_finds_nothing DEB           true when lintian --pedantic says
#                                       nothing, down to information, that an
#                                       override does not cover; prints what
#                                       it says
#   build_program SOURCE BUILD [CMAKE-ARGUMENT...]
#                                       configures BUILD, a folder of the
#                                       test's own, without the tests, and
#                                       builds the program there; fails the
#                                       test where it cannot
#   copy_tree SOURCE DEST               copies the source tree: its tracked
#                                       files, or in a tree without git (made
#                                       by git archive) all but build folders
#                                       and the temporary folder
#   packager_flags debian-lto|fedora    exports the CXXFLAGS and LDFLAGS of a
#                                       distribution's package build: Debian's
#                                       with optimize=+lto, or Fedora's
#                                       defaults as far as this compiler
#                                       takes them (x86_64's only on x86_64)
#   stripped PROGRAM                    true when PROGRAM has no symbols and
#                                       no compilers' notes (.comment)
#   writes_the_listing PROGRAM LISTING  true when PROGRAM, with input
#                                       /dev/null, ends with 0 having
#                                       written the file LISTING exactly
#   finish                              prints the tally; fails if a check did
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The builds a test makes are its own, not a caller's make's: a make that
# runs the tests (make -jN test) hands its jobserver's descriptors on in
# MAKEFLAGS, which a build here would take for whatever holds them.
unset MAKEFLAGS MFLAGS MAKELEVEL GNUMAKEFLAGS
requires() {
  local from=""
  if [ "$1" = --from ]; then
    from=" ($2)"
    shift 2
  fi
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed$from"; exit 77; }
  done
}
rpmbuild_can_pack() {
  case $scratch in
  *' '*) echo "skipped: rpmbuild cannot pack in a folder whose name has a space ($scratch, from TMPDIR)"; exit 77 ;;
  esac
}
passed=0 failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $what"
    failed=$((failed + 1))
  fi
}
lintian_finds_nothing() {
  local says
  # Its own scratch files, which it leaves, go in the test's folder.
  says=$(TMPDIR="$scratch" lintian --pedantic --display-info "$1" 2>&1 | grep -v '^running with root privileges')
  [ -z "$says" ] || { echo "$says"; return 1; }
}
build_program() {
  cmake -S "$1" -B "$2" -DBUILD_TESTING=OFF "${@:3}" >/dev/null && cmake --build "$2" --target palsquares >/dev/null ||
    { echo "FAILED: the build"; exit 1; }
}
copy_tree() {
  local source=$1 dest=$2 top
  top=$(cd "$source" && pwd -P)
  mkdir -p "$dest"
  if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$top" ]; then
    git -C "$source" ls-files -z | tar -C "$source" --null -T - -cf - | tar -C "$dest" -xf -
  else
    # Not the build folders, which may be inside the source and change while
    # this copies (a distribution builds in obj-ARCH there), nor the
    # temporary folder, which may be inside it too and holds this copy.
    local tmp exclude=()
    tmp=$(cd "${TMPDIR:-/tmp}" && pwd -P)
    case $tmp/ in
    "$top"/*) exclude=(--no-wildcards --exclude="./${tmp#"$top"/}") ;;
    esac
    tar -C "$source" --exclude-tag-all=CMakeCache.txt --exclude=./.git "${exclude[@]}" -cf - . | tar -C "$dest" -xf -
  fi
}
packager_flags() {
  case $1 in
  debian-lto)
    requires --from dpkg-dev dpkg-buildflags
    CXXFLAGS="$(DEB_BUILD_MAINT_OPTIONS=optimize=+lto dpkg-buildflags --get CXXFLAGS)"
    CXXFLAGS+=" $(DEB_BUILD_MAINT_OPTIONS=optimize=+lto dpkg-buildflags --get CPPFLAGS)"
    LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=optimize=+lto dpkg-buildflags --get LDFLAGS)"
    ;;
  fedora)
    CXXFLAGS="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall"
    CXXFLAGS+=" -Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS"
    CXXFLAGS+=" -fstack-protector-strong -fasynchronous-unwind-tables -fstack-clash-protection -fno-omit-frame-pointer"
    [ "$(uname -m)" != x86_64 ] ||
      CXXFLAGS+=" -m64 -march=x86-64 -mtune=generic -fcf-protection -mno-omit-leaf-frame-pointer"
    LDFLAGS="-Wl,-z,relro -Wl,--as-needed -Wl,-z,now"
    ;;
  *) echo "packager_flags: no such flags: $1" >&2; return 1 ;;
  esac
  export CXXFLAGS LDFLAGS
}
stripped() { ! readelf -SW "$1" | grep -qE ' \.(symtab|strtab|comment) '; }
writes_the_listing() { "$1" </dev/null >"$scratch/listing.txt" && cmp -s "$scratch/listing.txt" "$2"; }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
