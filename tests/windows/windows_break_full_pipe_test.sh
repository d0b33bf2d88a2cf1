#!/usr/bin/env bash
# Ctrl-C under Wine (which makes the console's CTRL_C_EVENT of the SIGINT
# that this script sends) while the console text waits on a pipe that
# nobody reads and that is full: the break handler never waits for it.
# - Once the image is in place: the run is held on its last console text,
#   the pipe having room for what came before the commit and no more. The
#   run ends within seconds with the status it has earned (0, or 2 for a
#   short track), the output in place and complete, nothing else left.
# - In the middle of the run (held by a FIFO that has delivered half the
#   image), the console text accepted so far not yet written: status 255,
#   no output, no temporary file.
#
#   windows_break_full_pipe_test.sh WINE_RUN WINE_PREFIX VARNOLT_EXE
source "$(dirname "$0")/wine_test_kit.sh"

# Two packed records of 9 sectors; in short.msa the first expands to 100
# bytes only.
printf '\x0e\x0f\x00\x09\x00\x00\x00\x00\x00\x01\x00\x04\xe5\x11\x12\x00\x00\x04\xe5\x22\x12\x00' >full.msa
printf '\x0e\x0f\x00\x09\x00\x00\x00\x00\x00\x01\x00\x04\xe5\x11\x00\x64\x00\x04\xe5\x22\x12\x00' >short.msa
{ head -c 4608 /dev/zero | tr '\0' '\021'; head -c 4608 /dev/zero | tr '\0' '\042'; } >full.st
{ head -c 100 /dev/zero | tr '\0' '\021'; head -c 4608 /dev/zero | tr '\0' '\042'; } >short.st
summary=$'2 tracks, 1 sides, 9 sectors per track: 9216 bytes.\r\n'

# Opens the FIFO `console` as fd 3, the pipe's reader, which never reads;
# makes it one page (F_SETPIPE_SZ is 1031 on Linux) and fills it but for
# the given number of bytes.
fill_pipe() {
  rm -f console
  mkfifo console
  exec 3<>console
  perl -e 'open(my $p, ">&=", 3) or die "fd 3: $!";
           defined fcntl($p, 1031, 4096) or die "F_SETPIPE_SZ: $!";
           my $filler = "." x (4096 - $ARGV[0]);
           syswrite($p, $filler) == length $filler or die "fill: $!"' "$1"
}

names=(full short)
statuses=(0 2)
# The console text written out before the commit, and standard error.
befores=("" "${summary}c")
errorLines=("" "varnolt: short.msa: warning: track record 1 of 2 expands to 100 bytes, not 4608")
for i in "${!names[@]}"; do
  name=${names[i]} expected=${statuses[i]} before=${befores[i]} errors=${errorLines[i]}
  rm -f out.st errors.txt
  if ! fill_pipe "${#before}"; then
    fail "$name" "cannot make a full pipe of 4096 bytes"
    exec 3>&-
    continue
  fi
  "$run" "$exe" "$name.msa" out.st >console 2>errors.txt 3>&- &
  pid=$!
  # In place: the final name is there and the temporary is gone; then the
  # run waits for room in the pipe.
  wait_until "$name" "the output did not come into place" eval '[[ -e out.st ]] && ! compgen -G ".out.st.*" >/dev/null'
  wait_until "$name" "the run was not held on the full pipe" blocked_on_pipe
  kill -0 "$pid" 2>/dev/null || fail "$name" "the run was not held on the full pipe"
  break_run "$name"
  # What the run wrote: the filler, then the text from before the commit.
  written=$(dd iflag=nonblock bs=16384 count=1 <&3 2>/dev/null | sed '1s/^\.*//')
  exec 3>&-
  rm -f console
  [[ $status == "$expected" ]] || fail "$name" "status $status, not $expected"
  [[ $written == "$before" ]] || fail "$name" "console text after the filler: $written"
  [[ "$(tr -d '\r\n' <errors.txt)" == "$errors" ]] || fail "$name" "standard error: $(cat errors.txt)"
  cmp -s out.st "$name.st" || fail "$name" "the output is not the whole image"
  left=$(ls -A | grep -v -x -e full.msa -e short.msa -e full.st -e short.st -e errors.txt -e out.st || true)
  [[ -z $left ]] || fail "$name" "left behind: $left"
  echo "break after the commit, $name image: status $status"
done

# 80 tracks, 2 sides, 9 sectors: 160 packed records of zeros, of which the
# run is given half.
{
  printf '\x0e\x0f\x00\x09\x00\x01\x00\x00\x00\x4f'
  for _ in $(seq 160); do printf '\x00\x04\xe5\x00\x12\x00'; done
} >large.msa
rm -f out.st errors.txt in.msa
if fill_pipe 0; then
  mkfifo in.msa
  "$run" "$exe" in.msa out.st >console 2>errors.txt 3>&- 4>&- &
  pid=$!
  exec 4<>in.msa
  head -c $((10 + 80 * 6)) large.msa >&4
  wait_for_temporary mid-run
  wait_until mid-run "the run did not convert the half it was given" temporary_holds $((80 * 4608))
  break_run mid-run
  written=$(dd iflag=nonblock bs=16384 count=1 <&3 2>/dev/null | sed '1s/^\.*//')
  exec 3>&- 4>&-
  rm -f console in.msa
  [[ $status == 255 ]] || fail mid-run "status $status, not 255"
  [[ -z $written ]] || fail mid-run "console text after the filler: $written"
  [[ ! -s errors.txt ]] || fail mid-run "standard error: $(cat errors.txt)"
  [[ ! -e out.st ]] || fail mid-run "an output was made"
  left=$(ls -A | grep -v -x -e full.msa -e short.msa -e full.st -e short.st -e large.msa -e errors.txt || true)
  [[ -z $left ]] || fail mid-run "left behind: $left"
  echo "break in the middle of the run: status $status"
else
  fail mid-run "cannot make a full pipe of 4096 bytes"
fi
exit $((failures > 0))
