# What the Wine tests of varnolt.exe share; sourced by each, which is run
# by CTest as `SCRIPT WINE_RUN WINE_PREFIX VARNOLT_EXE`. Sets `run` (the
# Wine runner), `exe` and VARNOLT_WINEPREFIX, moves into a scratch folder
# removed at the end (after closing descriptors 3 and 4, which the tests
# use for FIFOs), and gives the helpers below.
set -euo pipefail
shopt -s inherit_errexit
run=$1
export VARNOLT_WINEPREFIX=$2
exe=$3

scratch=$(mktemp -d)
trap 'exec 3>&- 4>&- 2>/dev/null; rm -rf "$scratch"' EXIT
cd "$scratch"

failures=0
# fail CASE WHAT: counts a failure and says it on standard error.
fail() {
  echo "FAILED ($1): $2" >&2
  failures=$((failures + 1))
}

# run_lanes: runs the test's `lane N RUNS` for N from 1 to $lanes side by
# side, $runs shared out among them, and fails the case "lanes" for each
# lane that ends with a status other than 0.
run_lanes() {
  local pids=() n p
  for ((n = 1; n <= lanes; n++)); do
    lane "$n" $(((runs + lanes - n) / lanes)) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do
    wait "$p" || fail lanes "a lane ended with status $?"
  done
}

# wait_until CASE WHAT COMMAND...: runs COMMAND every 10 ms until it
# succeeds, for up to two minutes, a deadline that only a hang reaches
# however busy the machine; then fails CASE with WHAT.
wait_until() {
  local case=$1 what=$2 deadline=$((SECONDS + 120))
  shift 2
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "$case" "$what"
      return 0
    fi
    sleep 0.01
  done
}

# temporary_holds BYTES: whether the temporary file beside out.st is there
# and holds BYTES bytes.
temporary_holds() {
  local temporary
  temporary=$(compgen -G '.out.st.*') && [[ $(stat -c %s "$temporary") == "$1" ]]
}

# wait_for_temporary CASE: waits for the run to be under way, its temporary
# file beside out.st.
wait_for_temporary() {
  wait_until "$1" "no temporary file appeared" compgen -G '.out.st.*'
}

# blocked_on_pipe: whether a thread of the run $pid waits for room in a pipe
# (its kernel wait channel, pipe_write or anon_pipe_write). Where the kernel
# shows no wait channel, true: the caller goes on without knowing.
blocked_on_pipe() {
  local channels
  channels=$(cat /proc/"$pid"/task/*/wchan 2>/dev/null || true; echo)
  [[ $channels == *pipe_write* || ! $channels =~ [a-z] ]]
}

# break_run CASE: sends SIGINT to the run $pid (Wine makes it the console's
# CTRL_C_EVENT), waits for it to end as wait_until does, else kills it as a
# failure; sets `status` to how it ended.
break_run() {
  kill -INT "$pid" 2>/dev/null || true
  wait_until "$1" "still running two minutes after SIGINT" eval '! kill -0 "$pid" 2>/dev/null'
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  wait "$pid" || status=$?
}
