#!/usr/bin/env bash
# Ctrl-C in the middle of a run of varnolt.exe under Wine, which turns the
# SIGINT that this script sends into the console's CTRL_C_EVENT. The run is
# held halfway by a FIFO of the build machine that has delivered half the
# image; varnolt reads it through Wine's drive Z: as a pipe. Checked: status
# 255, the temporary file gone, the output as it was (not there, or an
# existing file unchanged), and the console text accepted so far written out.
#
#   windows_break_test.sh WINE_RUN WINE_PREFIX VARNOLT_EXE
source "$(dirname "$0")/wine_test_kit.sh"

# 80 tracks, 2 sides, 9 sectors: 160 records, each a packed track of zeros.
{
  printf '\x0e\x0f\x00\x09\x00\x01\x00\x00\x00\x4f'
  for _ in $(seq 160); do printf '\x00\x04\xe5\x00\x12\x00'; done
} >image.msa
half=$((10 + 80 * 6))

for existing in no yes; do
  rm -f out.st console.txt in.msa
  [[ $existing == yes ]] && printf 'old\n' >out.st
  mkfifo in.msa
  "$run" "$exe" in.msa out.st >console.txt 2>errors.txt &
  pid=$!
  exec 3<>in.msa  # open for both, so that this never waits for varnolt
  head -c "$half" image.msa >&3
  wait_for_temporary "$existing"
  # Done with what it was given: the temporary file holds its 80 tracks.
  wait_until "$existing" "the run did not convert the half it was given" temporary_holds $((80 * 4608))
  break_run "$existing"
  exec 3>&-
  [[ $status == 255 ]] || fail "$existing" "status $status, not 255"
  [[ ! -s errors.txt ]] || fail "$existing" "standard error: $(cat errors.txt)"
  left=$(ls -A | grep -v -x -e image.msa -e in.msa -e console.txt -e errors.txt -e out.st || true)
  [[ -z $left ]] || fail "$existing" "left behind: $left"
  if [[ $existing == yes ]]; then
    [[ $(cat out.st) == old ]] || fail "$existing" "the existing output was changed"
  else
    [[ ! -e out.st ]] || fail "$existing" "an output was made"
  fi
  summary=$'80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\r\n'
  console=$(cat console.txt)
  [[ "$console" == "$summary"c* ]] || fail "$existing" "console text: $console"
  letters=${console#"$summary"}
  [[ $letters =~ ^c+$ && ${#letters} -lt 160 ]] || fail "$existing" "letters: $letters"
  echo "break into a run with existing output '$existing': status $status, ${#letters} records shown"
done
exit $((failures > 0))
