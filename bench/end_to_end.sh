#!/usr/bin/env bash
# bench/end_to_end.sh [BUILD-DIR] [VARNOLT]
#
# Times the whole program against cp of the ST image it produces. Cases: a
# 720 KB floppy; a 1 GiB image of raw records; a 1 GiB image of packed
# records; 1,000 floppies converted by xargs -P $(nproc) against 1,000 cp's
# the same way. Each pair is timed in one hyperfine run that takes turns
# between the two commands in blocks, so that a machine that slows down or
# speeds up during the run weighs on both alike; the figure is the ratio of
# the medians. Then the peak resident memory of each (GNU time -v) and the
# system calls that cp and varnolt make on 1 GiB (strace).
#
# BUILD-DIR is a build of the bench preset (default build/bench); VARNOLT is
# the program to time (default BUILD-DIR/varnolt). The images go to one
# scratch directory under $VARNOLT_BENCH_DIR (default BUILD-DIR), removed at
# the end; it needs 4 GiB free. Needs hyperfine, jq, time and strace.
set -euo pipefail

build=${1:-build/bench}
varnolt=$(realpath "${2:-$build/varnolt}")
make_disk=$(realpath "$build/bench/make_disk")
blocks=${VARNOLT_BENCH_BLOCKS:-5}
cores=$(nproc)

for tool in hyperfine jq /usr/bin/time strace; do
    command -v "$tool" >/dev/null || { echo "end_to_end.sh: $tool is missing" >&2; exit 1; }
done

parent=${VARNOLT_BENCH_DIR:-$build}
mkdir -p "$parent"
free_kib=$(df -Pk "$parent" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt $((4 * 1024 * 1024)) ]; then
    echo "end_to_end.sh: $parent has $((free_kib / 1024)) MiB free, 4096 MiB needed" >&2
    exit 1
fi
scratch=$(mktemp -d "$(realpath "$parent")/e2e.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
results=$scratch/results.txt
: >"$results"

# peak_kib PREPARE COMMAND...: the peak resident memory of one run, in KiB.
peak_kib() {
    sh -c "$1"
    shift
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'
}

# time_pair NAME RUNS PREPARE TARGET OURS THEIRS [REFERENCE]
# RUNS runs of each command in each of $blocks blocks, the commands taking
# turns; adds a line to the results: the medians in ms, the target ratio (or
# -), the peak resident memory of one more run of OURS and THEIRS, and the
# median of REFERENCE, a third command timed alongside (or -).
time_pair() {
    local name=$1 runs=$2 prepare=$3 target=$4 ours=$5 theirs=$6 reference=${7:-}
    local commands=()
    for _ in $(seq "$blocks"); do
        commands+=("$ours" "$theirs")
        if [ -n "$reference" ]; then
            commands+=("$reference")
        fi
    done
    echo "== $name: $blocks blocks of $runs runs of each"
    if ! hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "$prepare" \
        --export-json "$scratch/$name.json" "${commands[@]}" >/dev/null 2>"$scratch/hyperfine.txt"; then
        cat "$scratch/hyperfine.txt" >&2
        exit 1
    fi
    local medians
    medians=$(jq -r --arg ours "$ours" --arg theirs "$theirs" --arg reference "$reference" '
        def median: sort | if length == 0 then "-" elif length % 2 == 1 then .[length / 2 | floor] * 1000
                           else (.[length / 2 - 1] + .[length / 2]) * 500 end;
        def times($c): [.results[] | select(.command == $c) | .times[]];
        "\(times($ours) | median) \(times($theirs) | median) \(times($ours) | length) \(times($reference) | median)"
    ' "$scratch/$name.json")
    local peak_ours peak_theirs
    peak_ours=$(peak_kib "$prepare" $ours)
    peak_theirs=$(peak_kib "$prepare" $theirs)
    echo "$name $medians $target $peak_ours $peak_theirs" >>"$results"
}

# check OUTPUT EXPECTED: the conversion must be byte exact.
check() {
    cmp -s "$1" "$2" || { echo "end_to_end.sh: $1 differs from $2" >&2; exit 1; }
}

echo "varnolt $varnolt"
echo "scratch $scratch ($(stat -f -c %T "$scratch"), $((free_kib / 1024)) MiB free), $cores cores"
echo

# A 720 KB floppy: 80 tracks, 2 sides, 9 sectors, its tracks packed.
"$make_disk" packed 9 2 80 floppy.st floppy.msa
"$varnolt" floppy.msa out.st >/dev/null
check out.st floppy.st
time_pair floppy 60 "rm -f out.st" 1.0 "$varnolt floppy.msa out.st" "cp floppy.st out.st"
rm -f out.st floppy.st floppy.msa

# 1 GiB: 32,768 tracks, 2 sides, 32 sectors (16 KiB a track). Each run
# starts with the output gone and nothing waiting to be written back.
for kind in raw packed; do
    "$make_disk" "$kind" 32 2 32768 "$kind.st" "$kind.msa"
    "$varnolt" "$kind.msa" out.st >/dev/null
    check out.st "$kind.st"
    # dd, reading and writing 512 KiB at a time, is what any program that
    # reads and writes the bytes itself can do at best: the floor of the
    # method that varnolt has to use, where cp copies inside the kernel.
    time_pair "1GiB-$kind" 4 "sh -c 'rm -f out.st && sync'" 1.0 "$varnolt $kind.msa out.st" "cp $kind.st out.st" \
        "dd if=$kind.st of=out.st bs=512K status=none"
    if [ "$kind" = raw ]; then
        echo "== system calls for 1 GiB of raw records (strace -c)"
        for command in "cp raw.st out.st" "$varnolt raw.msa out.st"; do
            rm -f out.st
            strace -c -o "$scratch/strace.txt" $command >/dev/null
            awk -v name="${command%% *}" '
                { calls[$NF] = $4 }
                END {
                    sub(".*/", "", name)
                    printf "  %-8s", name
                    n = split("ioctl copy_file_range read write", names, " ")
                    for (i = 1; i <= n; ++i) { printf " %s %d", names[i], calls[names[i]] }
                    printf "\n"
                }' "$scratch/strace.txt"
        done
        echo "== how cp copies the data (strace, after it opens raw.st)"
        rm -f out.st
        strace -e trace=openat,ioctl,copy_file_range,read,write -o "$scratch/strace.txt" cp raw.st out.st
        awk '/"raw.st"/ { opened = 1 } opened && /FICLONE|copy_file_range|^(read|write)\(/' "$scratch/strace.txt" |
            head -5 | sed 's/^/  /'
    fi
    rm -f "$kind.st" "$kind.msa" out.st
done

# 1,000 floppies, as many at once as there are cores.
mkdir in
for i in $(seq -w 1 1000); do
    "$make_disk" packed 9 2 80 "in/$i.st" "in/$i.msa" "$i" >/dev/null
    echo "$i"
done >names.txt
xargs -P "$cores" -a names.txt -I{} "$varnolt" in/{}.msa in/{}.out >/dev/null
for i in 0001 0500 1000; do check "in/$i.out" "in/$i.st"; done
rm -f in/*.out
time_pair 1000-floppies 2 "sh -c 'rm -rf out && mkdir out'" - \
    "xargs -P $cores -a names.txt -I{} $varnolt in/{}.msa out/{}.st" \
    "xargs -P $cores -a names.txt -I{} cp in/{}.st out/{}.st"

echo
echo "== varnolt against cp on $cores cores: median wall time, peak resident memory"
awk '
    BEGIN {
        printf "%-14s %11s %11s %7s %8s %12s %9s %17s\n", "case", "varnolt ms", "cp ms", "ratio", "target",
            "varnolt KiB", "cp KiB", "dd 512K / cp"
    }
    {
        ratio = $2 / $3
        verdict = $6 == "-" ? "" : ratio <= $6 ? "met" : "MISSED"
        floor = $5 == "-" ? "-" : sprintf("%.3f", $5 / $3)
        printf "%-14s %11.2f %11.2f %7.3f %8s %12d %9d %17s  %s\n", $1, $2, $3, ratio, $6 == "-" ? "-" : "<= " $6,
            $7, $8, floor, verdict
        if ($1 != "1000-floppies") { peak[$1] = $7 }
    }
    END {
        low = 1e12; high = 0
        for (c in peak) { low = peak[c] < low ? peak[c] : low; high = peak[c] > high ? peak[c] : high }
        printf "varnolt peak resident memory %d to %d KiB over the single images: %s\n", low, high,
            high <= 2048 && high - low <= 64 ? "target met (<= 2048 KiB, no growth)" : "target MISSED"
    }
' "$results"
