#!/usr/bin/env bash
# varnolt.exe under Wine with both standard streams in one file, as a Linux
# shell's `>log 2>&1` gives it: a message that comes while a line of
# letters is open starts a line of its own.
#
#   windows_log_test.sh WINE_RUN WINE_PREFIX VARNOLT_EXE
source "$(dirname "$0")/wine_test_kit.sh"

# 4 tracks, 1 side, 9 sectors: two packed records, then the image ends.
printf '\x0e\x0f\x00\x09\x00\x00\x00\x00\x00\x03' >cut.msa
printf '\x00\x04\xe5\x11\x12\x00\x00\x04\xe5\x22\x12\x00' >>cut.msa

status=0
"$run" "$exe" cut.msa out.st >log 2>&1 || status=$?
expected=$'4 tracks, 1 sides, 9 sectors per track: 18432 bytes.\r\ncc\r\nvarnolt: cut.msa: track record 3 of 4 is cut short\r\n'
[[ $status == 1 ]] || fail log "status $status, not 1"
[[ "$(cat log; echo .)" == "$expected." ]] || fail log "the log is: $(od -c log)"
[[ ! -e out.st ]] || fail log "an output was made"
exit $((failures > 0))
