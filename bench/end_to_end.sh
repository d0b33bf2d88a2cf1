#!/usr/bin/env bash
# bench/end_to_end.sh [BUILD-DIR] [VARNOLT] [BEFORE]
#
# Times the whole program against cp of the ST image it produces. Cases: a
# 720 KB floppy; a shell loop over 300 floppies of mixed geometry, against
# the same loop of cp and of a static program that does nothing (the floor
# of starting a process); images of raw records and of packed records of
# 256 MiB and 1 GiB, the 1 GiB of raw records also from a pipe; 1,000 floppies
# converted by xargs -P $(nproc) against 1,000 cp's the same way. Each case
# is timed in one hyperfine run that takes turns between the commands in
# blocks, so that a machine that slows down or speeds up during the run
# weighs on all alike; the figure is the ratio of the medians. Then the
# minor page faults and peak resident memory of one run of each (GNU time
# -v) and the system calls that cp and varnolt make on 1 GiB (strace).
#
# BUILD-DIR is a build of the bench preset (default build/bench); VARNOLT is
# the program to time (default BUILD-DIR/varnolt). BEFORE, when given, is
# another varnolt (an earlier version) timed in the same runs, so that the
# two compare within one run. The images go to one scratch directory under
# $VARNOLT_BENCH_DIR (default BUILD-DIR), removed at the end; it needs 4 GiB
# free. Needs hyperfine, jq, time and strace.
set -euo pipefail
shopt -s inherit_errexit

build=${1:-build/bench}
varnolt=$(realpath "${2:-$build/varnolt}")
before=${3:+$(realpath "$3")}
make_disk=$(realpath "$build/bench/make_disk")
nothing=$(realpath "$build/bench/nothing")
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

# usage PREPARE COMMAND: "MINOR-FAULTS PEAK-KIB" of one run of COMMAND, a
# command line as hyperfine takes it (its words split as the shell splits
# them, quotes and all). For a shell loop or pipe: all its processes'
# faults, and the peak of the largest.
usage() {
    sh -c "$1"
    local words
    eval "words=($2)"
    /usr/bin/time -f '%R %M' -o "$scratch/usage.txt" "${words[@]}" >/dev/null
    cat "$scratch/usage.txt"
}

# time_pair NAME RUNS PREPARE TARGET OURS THEIRS [REFERENCE]
# RUNS runs of each command in each of $blocks blocks, the commands taking
# turns; adds a line to the results: the medians in ms, the target ratio (or
# -), the minor page faults and peak resident memory of one more run of OURS
# and THEIRS, the median of REFERENCE, a third command timed alongside (or
# -), and that of OURS run with BEFORE in place of varnolt (or -).
time_pair() {
    local name=$1 runs=$2 prepare=$3 target=$4 ours=$5 theirs=$6 reference=${7:-}
    local earlier=
    if [ -n "$before" ]; then
        earlier=${ours//$varnolt/$before}
    fi
    local commands=()
    for _ in $(seq "$blocks"); do
        commands+=("$ours" "$theirs")
        if [ -n "$reference" ]; then
            commands+=("$reference")
        fi
        if [ -n "$earlier" ]; then
            commands+=("$earlier")
        fi
    done
    echo "== $name: $blocks blocks of $runs runs of each"
    if ! hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "$prepare" \
        --export-json "$scratch/$name.json" "${commands[@]}" >/dev/null 2>"$scratch/hyperfine.txt"; then
        cat "$scratch/hyperfine.txt" >&2
        exit 1
    fi
    local medians
    medians=$(jq -r --arg ours "$ours" --arg theirs "$theirs" --arg reference "$reference" \
        --arg earlier "$earlier" '
        def median: sort | if length == 0 then "-" elif length % 2 == 1 then .[length / 2 | floor] * 1000
                           else (.[length / 2 - 1] + .[length / 2]) * 500 end;
        def times($c): [.results[] | select(.command == $c) | .times[]];
        "\(times($ours) | median) \(times($theirs) | median) \(times($ours) | length) \(times($reference) | median)" +
        " \(times($earlier) | median)"
    ' "$scratch/$name.json")
    local usage_ours usage_theirs
    usage_ours=$(usage "$prepare" "$ours")
    usage_theirs=$(usage "$prepare" "$theirs")
    echo "$name $medians $target $usage_ours $usage_theirs" >>"$results"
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

# A shell loop over 300 floppies of mixed geometry, one after another as a
# script converts an archive: 9, 10 or 11 sectors, one or two sides, 80 to
# 82 tracks, a quarter of them stored raw. Against the same loop of cp and
# of a program that does nothing, linked as varnolt is.
mkdir mixed
for i in $(seq -w 1 300); do
    n=$((10#$i))
    kind=packed
    if [ $((n % 4)) -eq 0 ]; then kind=raw; fi
    "$make_disk" "$kind" $((9 + n % 3)) $((1 + n / 3 % 2)) $((80 + n / 6 % 3)) "mixed/$i.st" "mixed/$i.msa" "$n" \
        >/dev/null
    echo "$i"
done >mixed.txt
loop() {
    echo "sh -c 'for n in \$(cat mixed.txt); do $1 mixed/\$n.$2 out/\$n.st; done >/dev/null'"
}
rm -rf out && mkdir out
sh -c "for n in \$(cat mixed.txt); do \"$varnolt\" mixed/\$n.msa out/\$n.st || exit 1; done >/dev/null"
while read -r i; do check "out/$i.st" "mixed/$i.st"; done <mixed.txt
# The 600 files just made are written back first, not during the runs.
sync
time_pair 300-floppies 5 "sh -c 'rm -rf out && mkdir out'" 0.7 "$(loop "$varnolt" msa)" "$(loop cp st)" \
    "$(loop "$nothing" msa)"
rm -rf out mixed mixed.txt

# 256 MiB and 1 GiB: 8,192 and 32,768 tracks, 2 sides, 32 sectors (16 KiB a
# track). Each run starts with the output gone and nothing waiting to be
# written back.
for size in 256MiB:8192:10 1GiB:32768:4; do
  IFS=: read -r label tracks runs <<<"$size"
  for kind in raw packed; do
    "$make_disk" "$kind" 32 2 "$tracks" "$kind.st" "$kind.msa"
    "$varnolt" "$kind.msa" out.st >/dev/null
    check out.st "$kind.st"
    # dd, reading and writing 512 KiB at a time, is what any program that
    # reads and writes the bytes itself can do at best: the floor of the
    # method that varnolt has to use, where cp copies inside the kernel.
    target=-
    if [ "$label$kind" = 1GiBraw ]; then target=1.15dd; fi
    time_pair "$label-$kind" "$runs" "sh -c 'rm -f out.st && sync'" "$target" "$varnolt $kind.msa out.st" \
        "cp $kind.st out.st" "dd if=$kind.st of=out.st bs=512K status=none"
    if [ "$label$kind" = 1GiBraw ]; then
        # The same image from a pipe, which varnolt reads up to the end of
        # each record only; the floor is cat reading the pipe into the file.
        rm -f out.st
        sh -c "cat raw.msa | \"$varnolt\" /dev/stdin out.st >/dev/null"
        check out.st raw.st
        time_pair "1GiB-raw-pipe" 4 "sh -c 'rm -f out.st && sync'" - \
            "sh -c 'cat raw.msa | $varnolt /dev/stdin out.st'" "cp raw.st out.st" \
            "sh -c 'cat raw.msa | cat >out.st'"
        echo "== system calls for 1 GiB of raw records (strace -c)"
        for command in "cp raw.st out.st" "$varnolt raw.msa out.st"; do
            rm -f out.st
            strace -c -o "$scratch/strace.txt" $command >/dev/null
            awk -v name="${command%% *}" '
                { calls[$NF] = $4 }
                END {
                    sub(".*/", "", name)
                    printf "  %-8s", name
                    n = split("ioctl copy_file_range read readv write", names, " ")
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
echo "== varnolt against cp on $cores cores: median wall time; minor page faults and peak resident memory"
echo "   of one run (of all the processes of a loop or a pipe; their largest peak)"
echo "   floor: the third command of the case (dd bs=512K; the loop of a static program that does nothing;"
echo "   cat from the pipe) against cp; before: $([ -n "$before" ] && echo "$before" || echo "not given")"
awk '
    BEGIN {
        printf "%-14s %10s %10s %6s %9s %7s %8s %7s %8s %12s %7s %12s\n", "case", "varnolt ms", "cp ms", "ratio",
            "target", "faults", "KiB", "cp flt", "cp KiB", "floor / cp", "/ floor", "before / cp"
    }
    {
        ratio = $2 / $3
        floor = $5 == "-" ? "-" : sprintf("%.3f", $5 / $3)
        over = $5 == "-" ? "-" : sprintf("%.3f", $2 / $5)
        earlier = $6 == "-" ? "-" : sprintf("%.3f", $6 / $3)
        verdict = ""
        if ($7 ~ /dd$/) {
            limit = substr($7, 1, length($7) - 2)
            verdict = $2 / $5 <= limit ? "met" : "MISSED"
            shown = "dd<=" limit
        } else if ($7 != "-") {
            verdict = ratio <= $7 ? "met" : "MISSED"
            shown = "<= " $7
        } else {
            shown = "-"
        }
        printf "%-14s %10.2f %10.2f %6.3f %9s %7d %8d %7d %8d %12s %7s %12s  %s\n", $1, $2, $3, ratio, shown,
            $8, $9, $10, $11, floor, over, earlier, verdict
        if ($1 == "floppy") { floppyFaults = $8; floppyPeak = $9 }
        if ($1 ~ /MiB|GiB/ && $9 > largePeak) { largePeak = $9 }
    }
    END {
        printf "one floppy: %d minor page faults (target <= 80: %s), peak %d KiB (target <= 1024: %s)\n",
            floppyFaults, floppyFaults <= 80 ? "met" : "MISSED", floppyPeak, floppyPeak <= 1024 ? "met" : "MISSED"
        printf "256 MiB and 1 GiB: peak %d KiB (target <= 2048: %s)\n", largePeak,
            largePeak <= 2048 ? "met" : "MISSED"
    }
' "$results"
