#!/bin/sh
# Makes examples/hello.msa: a freshly formatted 720 KB double-sided floppy
# (80 tracks, 2 sides, 9 sectors per track) holding one text file, HELLO.TXT,
# packed into MSA by the tests' encoder.
#
#   examples/make_example.sh build/release/tests/kit/msa_pack
#
# Needs dosfstools and mtools.
set -eu
pack=${1:?usage: make_example.sh PATH-TO-msa_pack}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkfs.fat -C --invariant -F 12 -g 2/9 -M 0xF9 -r 112 -s 2 -n VARNOLT "$scratch/hello.st" 720 >/dev/null
printf 'Hello from an Atari ST floppy, converted by varnolt.\r\n' >"$scratch/HELLO.TXT"
MTOOLS_SKIP_CHECK=1 mcopy -m -i "$scratch/hello.st" "$scratch/HELLO.TXT" ::HELLO.TXT
"$pack" "$scratch/hello.st" 9 2 "$here/hello.msa"
