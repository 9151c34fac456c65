# Sourced by the end-to-end scripts that compare with an outside tool; needs
# the script's fail function.
# check_with PROGRAM PACKAGE: 0 when PROGRAM is on the PATH. Otherwise, where
# tools are required (TARVEL_REQUIRE_TOOLS=1, set by scripts/run-tests.sh), a
# failure naming the Debian package; else a note that the check is left out.
# Returns 1 then.
check_with() {
  command -v "$1" >/dev/null && return 0
  if [ -n "${TARVEL_REQUIRE_TOOLS:-}" ] && [ "$TARVEL_REQUIRE_TOOLS" != 0 ]; then
    fail "$1 not installed (Debian package $2)"
  else
    echo "NOTE: not checked: $1 not installed (Debian package $2)"
  fi
  return 1
}
