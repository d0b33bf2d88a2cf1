#!/usr/bin/env bash
# The README's batch file, convert.bat, taken from the README as printed
# and run by Wine's cmd on folders of images: what each image leaves (the
# image, a log only for one that failed or warned, its name on standard
# error), names that batch syntax would read otherwise, the status, and a
# stop after a run that ends with status 255 (as after Ctrl-C).
#
#   windows_batch_test.sh WINE_RUN WINE_PREFIX VARNOLT_EXE STATUS_STUB_EXE README GOOD-IMAGE
source "$(dirname "$0")/wine_test_kit.sh"
stub=$4
readme=$5
good=$6

# The README's example after `<!-- recipe: convert.bat`, with CR LF ends.
awk 'index($0, "<!-- recipe: convert.bat ") == 1 { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { printf "%s\r\n", $0 }' "$readme" >convert.bat
[[ -s convert.bat ]] || { echo "FAILED: no recipe convert.bat in $readme" >&2; exit 1; }
"$run" "$exe" "$good" reference.st >/dev/null

# folder PROGRAM DIR: runs the batch file in DIR with PROGRAM as its
# varnolt.exe, its standard error in DIR.err and its status in `status`.
folder() {
  cp convert.bat "$2/"
  cp "$1" "$2/varnolt.exe"
  status=0
  (cd "$2" && "$run" cmd /c convert.bat) >"$2.out" 2>"$2.err" || status=$?
  rm "$2/convert.bat" "$2/varnolt.exe"
}

# Good images with names of every kind, a file that is no image and one
# that warns.
mkdir mixed
names=(A.msa "C D.Msa" "a&b^c.MSA" "x!y.msa" "100% (1).msa")
for name in "${names[@]}"; do
  cp "$good" "mixed/$name"
done
printf 'not an image\n' >mixed/B.msa
printf '\x0e\x0f\x00\x01\x00\x00\x00\x00\x00\x00\x00\x04\xe5\x00\x00\x64' >mixed/W.msa
folder "$exe" mixed
for name in "${names[@]}"; do
  cmp -s "mixed/${name%.*}.st" reference.st || fail mixed "${name%.*}.st is not the converted image"
done
[[ $(stat -c %s mixed/W.st 2>/dev/null) == 100 ]] || fail mixed "W.st is not the 100 bytes it expands to"
[[ ! -e mixed/B.st ]] || fail mixed "B.st was made"
grep -q 'B.msa: not an MSA file.' mixed/B.log || fail mixed "B.log does not keep the refusal"
grep -q 'warning: track record 1 of 1 expands to 100 bytes, not 512' mixed/W.log || fail mixed "W.log does not keep the warning"
logs=$(cd mixed && find . -name '*.log' | LC_ALL=C sort | tr '\n' ' ')
[[ $logs == "./B.log ./W.log " ]] || fail mixed "the logs are $logs, not B.log and W.log"
[[ "$(tr -d '\r' <mixed.err)" == $'B.msa: status 1, see B.log\nW.msa: status 2, see W.log' ]] ||
  fail mixed "standard error holds: $(cat mixed.err)"
[[ $status == 1 ]] || fail mixed "status $status after failures, not 1"

# Good images only: status 0, no log.
mkdir good
cp "$good" good/A.msa
cp "$good" good/B.MSA
folder "$exe" good
[[ $status == 0 ]] || fail good "status $status over good images, not 0: $(cat good.err)"
cmp -s good/B.st reference.st || fail good "B.st is not the converted image"
[[ -z "$(find good -name '*.log')" ]] || fail good "logs kept after runs that succeeded"

# A run that ends with status 255 stops the batch file: one run, status 255.
mkdir broken
for name in A B C; do
  cp "$good" "broken/$name.msa"
done
folder "$stub" broken
[[ $(wc -l <broken/runs) == 1 ]] || fail broken "$(wc -l <broken/runs) runs after one that ended with status 255, not 1"
[[ $status == 255 ]] || fail broken "status $status when broken off, not 255"
exit $((failures > 0))
