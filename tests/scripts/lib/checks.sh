# Counted checks, for the scripts that run many; source it. They end with
# `echo "$passes passed, $failures failed"` and `[ "$failures" -eq 0 ]`.
failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...: runs the command, records the result.
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok $what"
  else
    failures=$((failures + 1))
    echo "FAILED $what"
  fi
}
