#!/bin/sh
# Fuzzes the whole conversion for a bounded time with one job.
#
#   fuzz/run.sh SECONDS [BUILD-DIR [LIBFUZZER-FLAG ...]]
#
# Needs the fuzzer built first (cmake --workflow --preset fuzz; BUILD-DIR is
# build/fuzz). Starts from the seed corpus and the saved findings; inputs that
# reach new code go to BUILD-DIR/fuzz-work, not into the repository. Any
# finding (a failed check, a sanitizer report, a crash, a hang over 10
# seconds, memory over 2 GB) is written to BUILD-DIR/fuzz-findings and ends
# the run with a non-zero status; keep it in fuzz/regressions once fixed.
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
mkdir -p "$build/fuzz-work" "$build/fuzz-findings"
exec "$build/fuzz/convert_fuzzer" \
    -max_total_time="$seconds" \
    -dict="$here/msa.dict" \
    -max_len=32768 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/" \
    "$@" \
    "$build/fuzz-work" "$here/corpus" "$here/regressions"
