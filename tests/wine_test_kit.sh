# What the Wine tests of varnolt.exe share; sourced by each, which is run
# by CTest as `SCRIPT WINE_RUN WINE_PREFIX VARNOLT_EXE`. Sets `run` (the
# Wine runner), `exe` and VARNOLT_WINEPREFIX, moves into a scratch folder
# removed at the end (after closing descriptors 3 and 4, which the tests
# use for FIFOs), and gives the helpers below.
set -euo pipefail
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

# wait_for_temporary CASE: waits up to 5 seconds for the run to be under
# way, its temporary file beside out.st.
wait_for_temporary() {
  for _ in $(seq 500); do
    compgen -G '.out.st.*' >/dev/null && return
    sleep 0.01
  done
  fail "$1" "no temporary file appeared"
}

# break_run CASE SECONDS: sends SIGINT to the run $pid (Wine makes it the
# console's CTRL_C_EVENT), waits up to SECONDS for it to end, else kills
# it as a failure; sets `status` to how it ended.
break_run() {
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq $(($2 * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1" "still running $2 seconds after SIGINT"
    kill -KILL "$pid"
  fi
  status=0
  wait "$pid" || status=$?
}
