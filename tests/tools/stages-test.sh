#!/usr/bin/env bash
# The test command's stages (tools/stages.sh): a stage stops at its first failing command, the
# stages after it still run, the summary names every stage, and the exit status says whether
# all passed.
#   stages-test.sh STAGES_SH
set -u
lib=$1
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A test command of three stages, the first failing halfway, run as run-tests.sh runs them.
cat >"$work/failing.sh" <<SCRIPT
set -uo pipefail
source "$lib"
first() { echo first-began; false; echo first-went-on; }
second() { echo second-ran; }

stage "the first" first
echo "first status \$?"
stage "the second" second
skip "the third" "it needs the first"
summary
SCRIPT
out=$(bash "$work/failing.sh" 2>&1)
status=$?
[ $status -eq 1 ] || fail "a failed stage: exit status $status, not 1: $out"
grep -q '^first-began$' <<<"$out" || fail "the first stage did not run: $out"
grep -q 'first-went-on' <<<"$out" && fail "the first stage went on after its failing command: $out"
grep -q '^first status 1$' <<<"$out" || fail "stage returned no failure: $out"
grep -q '^second-ran$' <<<"$out" || fail "the stage after a failed one did not run: $out"
grep -q '^   FAILED  the first (status 1, ' <<<"$out" || fail "the summary lacks the failed stage: $out"
grep -q '^   passed  the second (' <<<"$out" || fail "the summary lacks the passed stage: $out"
grep -q '^   skipped the third (it needs the first)$' <<<"$out" || fail "the summary lacks the skip: $out"
grep -q '^== 2 of 3 stages did not pass$' <<<"$out" || fail "the summary's count: $out"
grep -q 'all tests passed' <<<"$out" && fail "a failed run says all passed: $out"

# All passing: status 0 and the line that says so.
cat >"$work/passing.sh" <<SCRIPT
set -uo pipefail
source "$lib"
one() { true; }
stage "one" one
stage "two" one
summary
SCRIPT
out=$(bash "$work/passing.sh" 2>&1) || fail "all stages passed, yet exit status $?: $out"
grep -q '^== all tests passed$' <<<"$out" || fail "no line that all passed: $out"
echo "stages: all checks passed"
