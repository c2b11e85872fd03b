# Sourced by scripts/setup.sh and scripts/build.sh: one step of work shown as one line, its
# output kept in a log file.
#   step WHAT COMMAND...  prints "$STEP_PREFIX: WHAT" and runs the command with its output
#                         appended to $STEP_LOG; when it fails, prints the whole log and exits 1.
step() {
  local what="$1"
  shift
  echo "$STEP_PREFIX: $what"
  echo "== $what: $*" >> "$STEP_LOG"
  if ! "$@" >> "$STEP_LOG" 2>&1; then
    echo "$STEP_PREFIX: FAILED: $what. The full output of $STEP_LOG:"
    cat "$STEP_LOG"
    echo "$STEP_PREFIX: FAILED: $what (output above, also in $STEP_LOG)"
    exit 1
  fi
}
