#!/bin/sh
# Runs the shell recipes of the man page's EXAMPLES, taken from the page as
# printed there, on small folders of images with bad ones among them, and
# checks what each leaves: the good images converted, a log kept only for an
# image that failed or warned and holding what the run said, the failures
# named, the status, and no further run after one that ends with status 255
# (as after Ctrl-C).
#
#   tests/program/recipes.sh VARNOLT-DIRECTORY MAN-PAGE GOOD-IMAGE loops|zip
#
# "loops": the for loop, find and xargs recipes. "zip": the two recipes that
# convert out of zip archives. Exit status 0 when every check holds, 1 when
# one fails, 77 (a skipped test for CTest) when zip or unzip is missing.
set -u
bin=$(cd "$1" && pwd) || exit 1
page=$2
good=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
set=$4

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The example after the line `.\" recipe: NAME` in the page, with the roff
# escapes turned back into what is typed.
recipe() {
    text=$(awk -v name="$1" '
        $0 == ".\\\" recipe: " name { found = 1; next }
        found && $0 == ".EX" { inside = 1; next }
        inside && $0 == ".EE" { exit }
        inside { print }' "$page" |
        sed -e 's/\\(aq/'"'"'/g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g')
    if [ -z "$text" ]; then
        echo "FAIL: no recipe \"$1\" in $page" >&2
        exit 1
    fi
    printf '%s\n' "$text"
}

# The README's example after the line `<!-- recipe: NAME ...`, between the
# fences that follow it.
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
readme_recipe() {
    text=$(awk -v mark="<!-- recipe: $1 " '
        index($0, mark) == 1 { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$readme")
    if [ -z "$text" ]; then
        echo "FAIL: no recipe \"$1\" in $readme" >&2
        exit 1
    fi
    printf '%s\n' "$text"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnolt-recipes.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
PATH=$bin:$PATH
export PATH

# What a good image gives: the ST image and the run's text.
varnolt "$good" "$work/reference.st" >"$work/reference.log" 2>&1 || {
    echo "FAIL: $good does not convert" >&2
    exit 1
}

# A varnolt that ends its first run with status 255, as a Ctrl-C does, and
# counts the runs; the others are the real program.
mkdir "$work/broken"
cat >"$work/broken/varnolt" <<EOF
#!/bin/sh
echo "\$*" >>"$work/calls"
if [ ! -e "$work/broke" ]; then
    : >"$work/broke"
    exit 255
fi
exec "$bin/varnolt" "\$@"
EOF
chmod +x "$work/broken/varnolt"

# Runs recipe NAME in folder DIR, with standard error to DIR.err and the
# status in DIR.status; with "broken", the first run ends with status 255.
# NAME readme-X is the README's recipe X.
# Returns once every run it started has ended, even those that xargs leaves
# running when it stops: each holds descriptor 9, a pipe that reaches its
# end only when the last of them has closed it.
run() {
    name=$1
    dir=$2
    mode=${3:-}
    case $name in
    readme-*) text=$(readme_recipe "${name#readme-}") ;;
    *) text=$(recipe "$name") ;;
    esac
    rm -f "$work/calls" "$work/broke"
    if [ "$mode" = broken ]; then
        searched=$work/broken:$PATH
    else
        searched=$PATH
    fi
    {
        (cd "$dir" && PATH=$searched sh -c "$text") 9>&1 >"$dir.out" 2>"$dir.err"
        echo $? >"$dir.status"
    } | cat
}

calls() {
    if [ -e "$work/calls" ]; then
        wc -l <"$work/calls" | tr -d ' '
    else
        echo 0
    fi
}

# The run's text for an image that warns: one record of 1 sector that
# expands to 100 bytes (status 2).
warning_image() {
    printf '\016\017\000\001\000\000\000\000\000\000\000\004\345\000\000\144' >"$1"
}

# Five images: A and C good (C named .MSA), B not an MSA image, D with 51
# sectors per track (both refusals come on standard output), W one that
# converts with a warning.
fill() {
    for image in "$@"; do
        mkdir -p "$(dirname "$image")"
    done
    cp "$good" "$1"
    printf 'not an image\n' >"$2"
    cp "$good" "$3"
    printf '\016\017\000\063\000\001\000\000\000\117' >"$4"
    warning_image "$5"
}

# What a run over the five images of fill must leave; the names without
# their extension.
check_five() {
    label=$1
    a=$2
    b=$3
    c=$4
    d=$5
    w=$6
    for good_one in "$a" "$c"; do
        cmp -s "$good_one.st" "$work/reference.st" || fail "$label: $good_one.st is not the converted image"
        [ ! -e "$good_one.log" ] || fail "$label: $good_one.log was kept after a run that succeeded"
    done
    for bad in "$b" "$d"; do
        [ ! -e "$bad.st" ] || fail "$label: $bad.st was made"
    done
    grep -q "B.msa: not an MSA file." "$b.log" 2>/dev/null || fail "$label: $b.log does not keep the refusal"
    grep -q "Sorry, can't handle more than 50 sectors per track." "$d.log" 2>/dev/null ||
        fail "$label: $d.log does not keep the refusal"
    [ "$(wc -c 2>/dev/null <"$w.st")" = 100 ] || fail "$label: $w.st is not the 100 bytes the record expands to"
    grep -q "warning: track record 1 of 1 expands to 100 bytes, not 512" "$w.log" 2>/dev/null ||
        fail "$label: $w.log does not keep the warning"
}

# No image converted, and one run only.
check_stopped() {
    label=$1
    dir=$2
    [ "$(calls)" = 1 ] || fail "$label: $(calls) runs after a run that ended with status 255, not 1"
    if [ -n "$(find "$dir" -name '*.st')" ]; then
        fail "$label: went on after a run that ended with status 255"
    fi
}

loops() {
    # The for loop, in one folder.
    dir=$work/loop
    fill "$dir/A.msa" "$dir/B.msa" "$dir/C.MSA" "$dir/D.msa" "$dir/W.msa"
    run loop "$dir"
    check_five loop "$dir/A" "$dir/B" "$dir/C" "$dir/D" "$dir/W"
    for bad in B:1 D:1 W:2; do
        name=${bad%:*}
        grep -q "^$name.msa: status ${bad#*:}, see $name.log\$" "$dir.err" ||
            fail "loop: $name.msa is not named as failed with status ${bad#*:}"
    done
    [ "$(wc -l <"$dir.err")" -eq 3 ] || fail "loop: more than the three failures on standard error"
    [ "$(cat "$dir.status")" = 1 ] || fail "loop: status $(cat "$dir.status") after failures, not 1"
    dir=$work/loop-broken
    fill "$dir/A.msa" "$dir/B.msa" "$dir/C.MSA" "$dir/D.msa" "$dir/W.msa"
    run loop "$dir" broken
    check_stopped loop "$dir"
    [ "$(cat "$dir.status")" = 1 ] || fail "loop: status $(cat "$dir.status") when broken off, not 1"

    # The README's loop, without logs: the same images converted or not,
    # and its status.
    dir=$work/readme-loop
    fill "$dir/A.msa" "$dir/B.msa" "$dir/C.MSA" "$dir/D.msa" "$dir/W.msa"
    run readme-loop "$dir"
    for good_one in A C; do
        cmp -s "$dir/$good_one.st" "$work/reference.st" || fail "readme-loop: $good_one.st is not the converted image"
    done
    [ ! -e "$dir/B.st" ] && [ ! -e "$dir/D.st" ] || fail "readme-loop: made an image of a refused one"
    [ "$(wc -c 2>/dev/null <"$dir/W.st")" = 100 ] || fail "readme-loop: W.st is not the 100 bytes it expands to"
    [ "$(cat "$dir.status")" = 1 ] || fail "readme-loop: status $(cat "$dir.status") after failures, not 1"
    dir=$work/readme-loop-broken
    fill "$dir/A.msa" "$dir/B.msa" "$dir/C.MSA" "$dir/D.msa" "$dir/W.msa"
    run readme-loop "$dir" broken
    check_stopped readme-loop "$dir"
    [ "$(cat "$dir.status")" = 1 ] || fail "readme-loop: status $(cat "$dir.status") when broken off, not 1"

    # find and xargs, over a tree.
    for name in find xargs; do
        dir=$work/$name
        tree=$dir/archive
        fill "$tree/A.msa" "$tree/sub/B.msa" "$tree/sub/deeper/C.MSA" "$tree/D.msa" "$tree/sub/W.msa"
        run $name "$dir"
        check_five $name "$tree/A" "$tree/sub/B" "$tree/sub/deeper/C" "$tree/D" "$tree/sub/W"
    done
    for bad in sub/B:1 D:1 sub/W:2; do
        name=${bad%:*}
        grep -q "^archive/$name.msa: status ${bad#*:}, see archive/$name.log\$" "$work/find.err" ||
            fail "find: archive/$name.msa is not named as failed with status ${bad#*:}"
    done
    [ "$(cat "$work/find.status")" = 1 ] || fail "find: status $(cat "$work/find.status") after failures, not 1"
    [ "$(cat "$work/xargs.status")" = 123 ] || fail "xargs: status $(cat "$work/xargs.status"), not 123"
    # Over good images only, each ends with status 0 and leaves no log: the
    # loops over a folder, find and xargs over a tree.
    for recipe in loop:. readme-loop:. find:archive/sub xargs:archive/sub; do
        name=${recipe%%:*}
        dir=$work/$name-good
        top=$dir/${recipe#*:}
        top=${top%/sub}
        mkdir -p "$dir/${recipe#*:}"
        cp "$good" "$top/A.msa"
        cp "$good" "$dir/${recipe#*:}/C.MSA"
        run $name "$dir"
        [ "$(cat "$dir.status")" = 0 ] || fail "$name: status $(cat "$dir.status") over good images, not 0"
        cmp -s "$dir/${recipe#*:}/C.st" "$work/reference.st" || fail "$name: C.st is not the converted image"
        [ -z "$(find "$dir" -name '*.log')" ] || fail "$name: logs kept after runs that succeeded"
    done

    dir=$work/find-broken
    tree=$dir/archive
    fill "$tree/A.msa" "$tree/sub/B.msa" "$tree/sub/deeper/C.MSA" "$tree/D.msa" "$tree/sub/W.msa"
    run find "$dir" broken
    check_stopped find "$dir"
    # xargs runs a processor's worth at once, so it can only be seen to stop
    # among many more images than that (refused at once, so quick to run).
    dir=$work/xargs-broken
    mkdir -p "$dir/archive"
    i=0
    while [ $i -lt 200 ]; do
        printf 'not an image\n' >"$dir/archive/$i.msa"
        i=$((i + 1))
    done
    run xargs "$dir" broken
    [ "$(calls)" -lt 200 ] || fail "xargs: all 200 runs made after a run that ended with status 255"
    grep -q "exited with status 255; aborting" "$dir.err" || fail "xargs: did not say that it stopped"
}

zips() {
    if ! command -v zip >/dev/null 2>&1 || ! command -v unzip >/dev/null 2>&1; then
        echo "zip and unzip are not installed (apt-get install zip unzip): the zip recipes are not tested"
        exit 77
    fi
    # One image out of one archive.
    dir=$work/unzip
    mkdir "$dir"
    cp "$good" "$dir/GAME.MSA"
    (cd "$dir" && zip -q GAME.ZIP GAME.MSA && rm GAME.MSA)
    run unzip "$dir"
    cmp -s "$dir/GAME.ST" "$work/reference.st" || fail "unzip: GAME.ST is not the converted image"
    [ "$(cat "$dir.status")" = 0 ] || fail "unzip: status $(cat "$dir.status")"

    # Every archive of a folder: a game on two disks, one disk with a bad
    # image and one that warns beside it (each kept in a folder inside the
    # archive), a good image alone, and one with no image at all.
    for dir in "$work/zip-loop" "$work/zip-loop-broken"; do
        mkdir -p "$dir/disks"
        cp "$good" "$dir/DISK1.MSA"
        cp "$good" "$dir/disk2.msa"
        printf 'not an image\n' >"$dir/disks/B.msa"
        warning_image "$dir/disks/W.MSA"
        cp "$good" "$dir/A.msa"
        printf 'no image here\n' >"$dir/readme.txt"
        (cd "$dir" && zip -q GAME.zip DISK1.MSA disk2.msa readme.txt && zip -q -r BAD.ZIP disks &&
            zip -q A.zip A.msa && zip -q E.ZIP readme.txt && rm -r DISK1.MSA disk2.msa disks A.msa readme.txt)
    done
    dir=$work/zip-loop
    run zip-loop "$dir"
    for image in GAME/DISK1 GAME/disk2 A/A; do
        cmp -s "$dir/$image.st" "$work/reference.st" || fail "zip-loop: $image.st is not the converted image"
        [ ! -e "$dir/$image.log" ] || fail "zip-loop: $image.log was kept after a run that succeeded"
    done
    [ ! -e "$dir/GAME/readme.st" ] || fail "zip-loop: converted an archive's text file"
    [ ! -e "$dir/BAD/B.st" ] || fail "zip-loop: BAD/B.st was made"
    grep -q "^/dev/stdin: not an MSA file.\$" "$dir/BAD/B.log" 2>/dev/null ||
        fail "zip-loop: BAD/B.log does not keep the refusal"
    [ "$(wc -c 2>/dev/null <"$dir/BAD/W.st")" = 100 ] || fail "zip-loop: BAD/W.st is not the 100 bytes it expands to"
    grep -q "warning: track record 1 of 1 expands to 100 bytes, not 512" "$dir/BAD/W.log" 2>/dev/null ||
        fail "zip-loop: BAD/W.log does not keep the warning"
    grep -q "^BAD.ZIP: disks/B.msa: status 1, see BAD/B.log\$" "$dir.err" || fail "zip-loop: disks/B.msa is not named as failed"
    grep -q "^BAD.ZIP: disks/W.MSA: status 2, see BAD/W.log\$" "$dir.err" || fail "zip-loop: disks/W.MSA is not named as warned"
    grep -q "^E.ZIP: holds no MSA image\$" "$dir.err" || fail "zip-loop: E.ZIP is not named as holding no image"
    [ ! -e "$dir/E" ] || fail "zip-loop: made a folder for E.ZIP, which holds no image"
    [ "$(wc -l <"$dir.err")" -eq 3 ] || fail "zip-loop: more than the three failures on standard error"
    [ "$(cat "$dir.status")" = 1 ] || fail "zip-loop: status $(cat "$dir.status") after failures, not 1"
    run zip-loop "$work/zip-loop-broken" broken
    check_stopped zip-loop "$work/zip-loop-broken"
    [ "$(cat "$work/zip-loop-broken.status")" = 1 ] ||
        fail "zip-loop: status $(cat "$work/zip-loop-broken.status") when broken off, not 1"
    # Over good images only, status 0.
    dir=$work/zip-loop-good
    mkdir -p "$dir"
    cp "$good" "$dir/A.msa"
    (cd "$dir" && zip -q A.zip A.msa && rm A.msa)
    run zip-loop "$dir"
    [ "$(cat "$dir.status")" = 0 ] || fail "zip-loop: status $(cat "$dir.status") over good images, not 0"
    cmp -s "$dir/A/A.st" "$work/reference.st" || fail "zip-loop: A/A.st is not the converted image"
}

case $set in
loops) loops ;;
zip) zips ;;
*)
    echo "usage: recipes.sh VARNOLT-DIRECTORY MAN-PAGE GOOD-IMAGE loops|zip" >&2
    exit 2
    ;;
esac
if [ $failures -gt 0 ]; then
    exit 1
fi
echo "every recipe of $set did what the page says"
