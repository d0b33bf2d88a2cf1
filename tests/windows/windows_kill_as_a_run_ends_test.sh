#!/usr/bin/env bash
# Runs of varnolt.exe under Wine killed outright (SIGKILL, which Wine
# cannot catch, as TerminateProcess and the Task Manager end a process) as
# they end: the moment the temporary file holds the whole image, while the
# run puts it in place. A kill may land before the commit (the output as it
# was), after it (the output complete) or inside it, where the temporary
# file, no longer marked for deletion, may stay behind. The run after it
# into the same folder removes what the killed one left: once a run that is
# not killed has converted there, nothing is left but the output, complete.
#
#   windows_kill_as_a_run_ends_test.sh WINE_RUN WINE_PREFIX VARNOLT_EXE
#
# VARNOLT_END_KILLS sets the number of runs killed (200).
source "$(dirname "$0")/wine_test_kit.sh"

runs=${VARNOLT_END_KILLS:-200}
lanes=2

# 86 tracks, 2 sides, 50 sectors: 172 packed records of zeros, 4,403,200
# bytes.
perl -e 'print pack("n5", 0x0E0F, 50, 1, 0, 85);
         print pack("nCCn", 4, 0xE5, 0, 50 * 512) for 1 .. 172' >large.msa
head -c 4403200 /dev/zero >large.st
printf 'old\n' >old.st

# lost_by_wine: whether the run that ended with status 1 said nothing but
# Wine's own failure ("wine client error: ... Connection reset by peer",
# which Wine now and then meets as it starts a process beside others being
# killed): Wine lost it, which is not the run's doing. What it may have
# left is checked all the same.
lost_by_wine() {
  [[ $status == 1 ]] && grep -q '^wine client error:' errors.txt console.txt &&
    ! grep -q -v '^wine client error:' errors.txt console.txt
}

# lane NUMBER RUNS: the runs of one lane, in a folder of its own, each
# killed as it ends; then one run left to finish. Writes the number of its
# failures, of the kills that left a temporary file behind and of the runs
# that Wine lost to NUMBER.failures, NUMBER.left and NUMBER.wine. Every command's outcome is checked where
# it is run, since set -e does not hold in a background job.
lane() {
  local number=$1 count=$2 lost=0 left=0 wine=0 status names before
  mkdir "lane$number"
  cd "lane$number" || return 1
  for ((i = 1; i <= count; i++)); do
    # Every other run replaces an existing output.
    rm -f out.st
    if ((i % 2 == 0)); then
      cp ../old.st out.st
    fi
    # What the runs before left, which the kill must not be timed by.
    before=$(compgen -G '.out.st.*' || true)
    # Starts the run, spins until a temporary file of its own holds the
    # whole image (or the run has ended), then kills it; a spin of its own
    # length, different in each run, spreads the kills over the run's last
    # instants. Ends with the run's status, 128 + the signal if killed.
    status=0
    perl -MPOSIX=:sys_wait_h -e '
      my ($spin, $before, @command) = @ARGV;
      my %old = map { $_ => 1 } split /\n/, $before;
      defined(my $pid = fork) or die "fork: $!";
      if ($pid == 0) {
        open(STDOUT, ">", "console.txt"); open(STDERR, ">", "errors.txt");
        exec(@command) or die "exec: $!";
      }
      my $ended = 0;
      until (grep { !$old{$_} && -s $_ == 4403200 } glob(".out.st.*")) {
        $ended = waitpid($pid, WNOHANG) > 0 and last;
      }
      unless ($ended) {
        for (1 .. $spin) {}
        kill("KILL", $pid);
        waitpid($pid, 0);
      }
      exit(WIFSIGNALED($?) ? 128 + WTERMSIG($?) : WEXITSTATUS($?));' \
      $((RANDOM % 20000)) "$before" "$run" "$exe" ../large.msa out.st || status=$?
    if lost_by_wine; then
      wine=$((wine + 1))
    elif [[ $status != 0 && $status != 137 ]]; then
      echo "FAILED (lane $number, run $i): status $status, neither 0 nor killed: $(cat console.txt errors.txt)" >&2
      lost=$((lost + 1))
    fi
    # Whatever the kill found, the output is either as it was or complete.
    if [[ -e out.st ]] && ! cmp -s out.st ../large.st && ! cmp -s out.st ../old.st; then
      echo "FAILED (lane $number, run $i): the output is neither the old file nor the whole image" >&2
      lost=$((lost + 1))
    fi
    # This run removed what the one before it left; it may itself have
    # left its own.
    names=$(compgen -G '.out.st.*' || true)
    if [[ -n $names ]]; then
      left=$((left + 1))
    fi
    if [[ $names == *$'\n'* ]]; then
      echo "FAILED (lane $number, run $i): the temporary file of an earlier run is still there: $names" >&2
      lost=$((lost + 1))
    fi
  done
  for _ in 1 2 3; do
    status=0
    "$run" "$exe" ../large.msa out.st >console.txt 2>errors.txt || status=$?
    lost_by_wine || break
    wine=$((wine + 1))
  done
  if [[ $status != 0 ]]; then
    echo "FAILED (lane $number, last run): status $status, not 0: $(cat errors.txt)" >&2
    lost=$((lost + 1))
  fi
  if ! cmp -s out.st ../large.st; then
    echo "FAILED (lane $number, last run): the output is not the whole image" >&2
    lost=$((lost + 1))
  fi
  names=$(ls -A | grep -v -x -e out.st -e console.txt -e errors.txt || true)
  if [[ -n $names ]]; then
    echo "FAILED (lane $number, last run): left behind: $names" >&2
    lost=$((lost + 1))
  fi
  echo "$left" >"../$number.left"
  echo "$wine" >"../$number.wine"
  echo "$lost" >"../$number.failures"
}

run_lanes
left=0
wine=0
for ((n = 1; n <= lanes; n++)); do
  if [[ -f $n.failures ]]; then
    failures=$((failures + $(cat "$n.failures")))
    left=$((left + $(cat "$n.left")))
    wine=$((wine + $(cat "$n.wine")))
  else
    fail "lane $n" "did not finish"
  fi
done
# Kills that always came too early or too late would show nothing.
[[ $left -gt 0 ]] || fail all "no kill left a temporary file for the next run to remove"
echo "$runs runs killed as they ended, $left of them leaving a temporary file for the next run," \
  "$wine lost by Wine: $failures failures"
exit $((failures > 0))
