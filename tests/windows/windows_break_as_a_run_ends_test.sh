#!/usr/bin/env bash
# Ctrl-C under Wine (which makes the console's CTRL_C_EVENT of the SIGINT
# that this script sends) just as a finished run is ending: the image has
# been renamed into place, and the break lands while the run writes its
# last console text or ends its process. Whichever of the two comes first
# ends the process, so no order of them may hang it. Many runs of a large
# image, four at a time, each sent SIGINT the moment out.st appears; each
# must end (within a deadline that only a hang reaches) with the status it
# has earned, 0, the image complete and nothing else left.
#
#   windows_break_as_a_run_ends_test.sh WINE_RUN WINE_PREFIX VARNOLT_EXE
#
# VARNOLT_END_BREAKS sets the number of runs (400).
source "$(dirname "$0")/wine_test_kit.sh"

runs=${VARNOLT_END_BREAKS:-400}
lanes=4

# 86 tracks, 2 sides, 50 sectors: 172 packed records of zeros, 4,403,200
# bytes.
perl -e 'print pack("n5", 0x0E0F, 50, 1, 0, 85);
         print pack("nCCn", 4, 0xE5, 0, 50 * 512) for 1 .. 172' >large.msa
head -c 4403200 /dev/zero >large.st

# lane NUMBER RUNS: the runs of one lane, in a folder of its own; writes
# the number of its failures and of the breaks that found the run still
# there to NUMBER.failures and NUMBER.hits. Every command's outcome is
# checked where it is run, since set -e does not hold in a background job.
lane() {
  local number=$1 count=$2 lost=0 hits=0 pid status said left
  mkdir "lane$number"
  cd "lane$number" || return 1
  for ((i = 1; i <= count; i++)); do
    rm -f out.st console.txt errors.txt
    "$run" "$exe" ../large.msa out.st >console.txt 2>errors.txt &
    pid=$!
    # The rename: the moment out.st is there.
    while [[ ! -e out.st ]] && kill -0 "$pid" 2>/dev/null; do :; done
    if kill -INT "$pid" 2>/dev/null; then
      hits=$((hits + 1))
    fi
    for _ in $(seq 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "FAILED (lane $number, run $i): still running 30 seconds after SIGINT" >&2
      kill -KILL "$pid" 2>/dev/null || true
      lost=$((lost + 1))
    fi
    status=0
    wait "$pid" || status=$?
    if [[ $status != 0 ]]; then
      echo "FAILED (lane $number, run $i): status $status, not 0" >&2
      lost=$((lost + 1))
    fi
    # Wine's own line for a thread that the ending process took down as it
    # started (the thread that Wine starts for the SIGINT) is not the run's.
    said=$(grep -v '^wine client error:' errors.txt || true)
    if [[ -n $said ]]; then
      echo "FAILED (lane $number, run $i): standard error: $said" >&2
      lost=$((lost + 1))
    fi
    if ! cmp -s out.st ../large.st; then
      echo "FAILED (lane $number, run $i): the output is not the whole image" >&2
      lost=$((lost + 1))
    fi
    left=$(ls -A | grep -v -x -e out.st -e console.txt -e errors.txt || true)
    if [[ -n $left ]]; then
      echo "FAILED (lane $number, run $i): left behind: $left" >&2
      lost=$((lost + 1))
    fi
  done
  echo "$hits" >"../$number.hits"
  echo "$lost" >"../$number.failures"
}

run_lanes
hits=0
for ((n = 1; n <= lanes; n++)); do
  if [[ -f $n.failures ]]; then
    failures=$((failures + $(cat "$n.failures")))
    hits=$((hits + $(cat "$n.hits")))
  else
    fail "lane $n" "did not finish"
  fi
done
# A break that always came too late would show nothing.
[[ $hits -gt 0 ]] || fail all "no break found a run still there"
echo "$runs runs broken off as they ended, $hits of them still there: $failures failures"
exit $((failures > 0))
