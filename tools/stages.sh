# The stages of the test command (tools/run-tests.sh): each runs even when an earlier one
# failed, and the summary names every stage with its result. Sourced by bash.
#   stage NAME FUNCTION   runs FUNCTION, stopping at its first failing command; returns its status
#   skip NAME WHY         records a stage that could not run, and why (it counts as not passed)
#   summary               prints the results and exits 1 when any stage did not pass, else 0
results=()
failures=0
# stage NAME FUNCTION: runs FUNCTION in a subshell that stops at its first failing command, and
# records the result. Never call it as a condition (if, &&, ||): bash ignores set -e there, in
# the subshell too.
stage() {
  local name=$1 started=$SECONDS status
  echo "== $name"
  (
    set -e
    "$2"
  )
  status=$?
  if [ $status -eq 0 ]; then
    results+=("passed  $name ($((SECONDS - started)) s)")
  else
    results+=("FAILED  $name (status $status, $((SECONDS - started)) s)")
    failures=$((failures + 1))
    echo "== $name: FAILED with status $status" >&2
  fi
  return $status
}
skip() {
  results+=("skipped $1 ($2)")
  failures=$((failures + 1))
}

summary() {
  echo "== summary"
  printf '   %s\n' "${results[@]}"
  if [ $failures -gt 0 ]; then
    echo "== $failures of ${#results[@]} stages did not pass"
    exit 1
  fi
  echo "== all tests passed"
  exit 0
}
