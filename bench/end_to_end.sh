#!/usr/bin/env bash
# bench/end_to_end.sh [BUILD-DIR] [VARNOLT]
#
# Times the whole program against cp of the ST image it produces, each pair
# in one hyperfine run, so that the ratio of the medians holds on a noisy
# machine. Cases: a 720 KB floppy; a 1 GiB image of raw records; a 1 GiB
# image of packed records; 1,000 floppies converted by xargs -P $(nproc)
# against 1,000 cp's the same way. Then the peak resident memory of each
# (GNU time), and the system calls that cp and varnolt make on 1 GiB
# (strace).
#
# BUILD-DIR is a build of the bench preset (default build/bench); VARNOLT is
# the program to time (default BUILD-DIR/varnolt). The images go to one
# scratch directory under $VARNOLT_BENCH_DIR (default BUILD-DIR), removed at
# the end; it needs about 4 GiB free. Needs hyperfine, time (GNU) and strace.
set -euo pipefail

build=${1:-build/bench}
varnolt=$(realpath "${2:-$build/varnolt}")
make_disk=$(realpath "$build/bench/make_disk")
runs_small=${VARNOLT_BENCH_RUNS_SMALL:-300}
runs_large=${VARNOLT_BENCH_RUNS_LARGE:-10}
cores=$(nproc)

for tool in hyperfine /usr/bin/time strace; do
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

# time_pair NAME RUNS PREPARE VARNOLT-COMMAND CP-COMMAND
# One hyperfine run of both commands; records the median of each and their
# ratio, and the peak resident memory of one more run of each.
time_pair() {
    local name=$1 runs=$2 prepare=$3 ours=$4 theirs=$5
    echo
    echo "== $name"
    hyperfine -N --style basic --warmup 3 --runs "$runs" --prepare "$prepare" \
        --export-csv "$scratch/$name.csv" "$ours" "$theirs"
    local rss_ours rss_theirs
    $prepare
    rss_ours=$(/usr/bin/time -v $ours 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
    $prepare
    rss_theirs=$(/usr/bin/time -v $theirs 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }')
    awk -F, -v name="$name" -v ro="$rss_ours" -v rt="$rss_theirs" '
        NR == 2 { ours = $4 } NR == 3 { theirs = $4 }
        END { printf "%-16s %12.4f %12.4f %8.3f %12d %12d\n", name, ours, theirs, ours / theirs, ro, rt }
    ' "$scratch/$name.csv" >>"$results"
}

# check OUTPUT EXPECTED: the conversion must be byte exact.
check() {
    cmp -s "$1" "$2" || { echo "end_to_end.sh: $1 differs from $2" >&2; exit 1; }
}

echo "varnolt: $varnolt"
echo "scratch: $scratch ($(stat -f -c %T "$scratch"), $((free_kib / 1024)) MiB free), $cores cores"

# A 720 KB floppy: 80 tracks, 2 sides, 9 sectors, its tracks packed.
"$make_disk" packed 9 2 80 floppy.st floppy.msa
"$varnolt" floppy.msa out.st >/dev/null
check out.st floppy.st
time_pair floppy "$runs_small" "rm -f out.st" "$varnolt floppy.msa out.st" "cp floppy.st out.st"
rm -f out.st

# 1 GiB: 32,768 tracks, 2 sides, 32 sectors (16 KiB a track).
for kind in raw packed; do
    "$make_disk" "$kind" 32 2 32768 "$kind.st" "$kind.msa"
    "$varnolt" "$kind.msa" out.st >/dev/null
    check out.st "$kind.st"
    time_pair "1GiB-$kind" "$runs_large" "sh -c 'rm -f out.st && sync'" \
        "$varnolt $kind.msa out.st" "cp $kind.st out.st"
    if [ "$kind" = raw ]; then
        echo
        echo "== system calls on 1 GiB of raw records"
        for command in "cp raw.st out.st" "$varnolt raw.msa out.st"; do
            rm -f out.st
            echo "-- ${command##*/}"
            strace -c -o "$scratch/strace.txt" $command >/dev/null
            awk 'NR > 2 && $NF != "total" && $0 !~ /^-/ { printf "  %-18s %8s calls\n", $NF, $(NF - 2) ~ /^[0-9]+$/ && $(NF - 1) ~ /^[0-9]+$/ ? $(NF - 2) : $(NF - 1) }' \
                "$scratch/strace.txt" | sort -k2 -n -r | head -8
        done
        echo "-- cp's copy (FICLONE, copy_file_range, read, write):"
        rm -f out.st
        strace -e trace=ioctl,copy_file_range,read,write -o "$scratch/strace.txt" cp raw.st out.st
        grep -E 'FICLONE|copy_file_range|^(read|write)\((3|4),' "$scratch/strace.txt" | head -6 | sed 's/^/  /'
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
time_pair "1000-floppies" 10 "sh -c 'rm -rf out && mkdir out'" \
    "xargs -P $cores -a names.txt -I{} $varnolt in/{}.msa out/{}.st" \
    "xargs -P $cores -a names.txt -I{} cp in/{}.st out/{}.st"

echo
echo "== varnolt against cp ($cores cores; median wall seconds; peak resident KiB)"
printf "%-16s %12s %12s %8s %12s %12s\n" case varnolt cp ratio "varnolt KiB" "cp KiB"
cat "$results"
