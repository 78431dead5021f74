# Shared by the shell tests; source it first. It makes $scratch, a folder of
# the test's own that is removed when the test ends, and gives:
#   requires [--from PACKAGES] TOOL...  skips the test (status 77) unless
#                                       each tool is installed
#   check WHAT COMMAND...               runs a check and counts it
#   finish                              prints the tally; fails if a check did
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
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
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
