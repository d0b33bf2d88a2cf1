#!/bin/sh
# Fuzzes the whole conversion, then the FAT12 reader, for a bounded time in
# all with one job: three quarters of it for the conversion, the rest (at
# least a second) for the reader.
#
#   fuzz/run.sh SECONDS [BUILD-DIR [LIBFUZZER-FLAG ...]]
#
# Needs the fuzzers built first (cmake --workflow --preset fuzz; BUILD-DIR is
# build/fuzz). Each starts from its seed corpus and saved findings; inputs
# that reach new code go to BUILD-DIR/fuzz-work and BUILD-DIR/fat12-work, not
# into the repository. Any finding (a failed check, a sanitizer report, a
# crash, a hang over 10 seconds, memory over 2 GB) is written to
# BUILD-DIR/fuzz-findings and ends the run with a non-zero status; keep it in
# fuzz/regressions (fuzz/fat12_regressions for the reader) once fixed. The
# flags go to both fuzzers.
set -eu
seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD-DIR [LIBFUZZER-FLAG ...]]}
here=$(cd "$(dirname "$0")" && pwd)
build=${2:-$here/../build/fuzz}
shift $(($# < 2 ? $# : 2))
# The seeds are generated, so a source package comes without them.
if [ ! -d "$here/corpus" ]; then
    echo "fuzz/run.sh: there is no fuzz/corpus (the source package leaves the generated seeds out)." >&2
    echo "Write it with a build that has the tests, such as the release preset's:" >&2
    echo "  mkdir fuzz/corpus && build/release/fuzz/make_corpus fuzz/corpus && cp examples/hello.msa fuzz/corpus/" >&2
    exit 1
fi
if [ ! -d "$here/fat12_corpus" ]; then
    echo "fuzz/run.sh: there is no fuzz/fat12_corpus. Write it with a build that has the tests:" >&2
    echo "  mkdir fuzz/fat12_corpus && build/release/fuzz/make_fat12_corpus fuzz/fat12_corpus" >&2
    exit 1
fi
reader_seconds=$((seconds / 4 > 0 ? seconds / 4 : 1))
convert_seconds=$((seconds - reader_seconds > 0 ? seconds - reader_seconds : 1))
mkdir -p "$build/fuzz-work" "$build/fat12-work" "$build/fuzz-findings"
"$build/fuzz/convert_fuzzer" \
    -max_total_time="$convert_seconds" \
    -dict="$here/msa.dict" \
    -max_len=32768 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/" \
    "$@" \
    "$build/fuzz-work" "$here/corpus" "$here/regressions"
# Disks of up to 64 KB: the seeds are of 2 to 16 KB; room to grow.
exec "$build/fuzz/fat12_fuzzer" \
    -max_total_time="$reader_seconds" \
    -dict="$here/fat12.dict" \
    -max_len=65536 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/fat12-" \
    "$@" \
    "$build/fat12-work" "$here/fat12_corpus" "$here/fat12_regressions"
