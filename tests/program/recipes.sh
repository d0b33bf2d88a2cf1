#!/bin/sh
# Runs the shell recipes of the man page's EXAMPLES, taken from the page as
# printed there, on small folders of images with bad ones among them, and
# checks what each leaves: the good images converted, a log kept only for an
# image that failed or warned and holding what the run said, the failures
# named, the status, and no further run after one that ends with status 255
# (as after Ctrl-C).
#
#   tests/program/recipes.sh VARNOLT-DIRECTORY MAN-PAGE GOOD-IMAGE loops|zip|parallel|check
#
# "loops": the for loop, find and xargs recipes. "zip": the two recipes that
# convert out of zip archives. "parallel": GNU parallel's, with its machines
# this one alone (`machines=:`, no ssh). "check": the checks of an image.
# Exit status 0 when every check holds, 1 when one fails, 77 (a skipped
# test for CTest) when a tool that the set needs is missing. What the sets
# share is in recipe_kit.sh.
set -eu
bin=$(cd "$1" && pwd) || exit 1
page=$2
good=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
set=$4

readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
. "$(dirname "$0")/recipe_kit.sh"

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

    # The loops over a folder take any case of the extension.
    for name in loop readme-loop; do
        dir=$work/$name-case
        mkdir -p "$dir"
        cp "$good" "$dir/E.Msa"
        run $name "$dir"
        cmp -s "$dir/E.st" "$work/reference.st" || fail "$name: E.Msa was not converted"
    done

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
    [ "$(readme_recipe unzip)" = "$(recipe unzip)" ] || fail "unzip: the README's line is not the manual's recipe"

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
    [ ! -e "$dir/BAD/disks/B.st" ] || fail "zip-loop: BAD/disks/B.st was made"
    grep -q "^/dev/stdin: not an MSA file.\$" "$dir/BAD/disks/B.log" 2>/dev/null ||
        fail "zip-loop: BAD/disks/B.log does not keep the refusal"
    [ "$(wc -c 2>/dev/null <"$dir/BAD/disks/W.st")" = 100 ] ||
        fail "zip-loop: BAD/disks/W.st is not the 100 bytes it expands to"
    grep -q "warning: track record 1 of 1 expands to 100 bytes, not 512" "$dir/BAD/disks/W.log" 2>/dev/null ||
        fail "zip-loop: BAD/disks/W.log does not keep the warning"
    grep -q "^BAD.ZIP: disks/B.msa: status 1, see BAD/disks/B.log\$" "$dir.err" ||
        fail "zip-loop: disks/B.msa is not named as failed"
    grep -q "^BAD.ZIP: disks/W.MSA: status 2, see BAD/disks/W.log\$" "$dir.err" ||
        fail "zip-loop: disks/W.MSA is not named as warned"
    grep -q "^E.ZIP: holds no MSA image\$" "$dir.err" || fail "zip-loop: E.ZIP is not named as holding no image"
    [ ! -e "$dir/E" ] || fail "zip-loop: made a folder for E.ZIP, which holds no image"
    [ "$(wc -l <"$dir.err")" -eq 3 ] || fail "zip-loop: more than the three failures on standard error"
    [ "$(cat "$dir.status")" = 1 ] || fail "zip-loop: status $(cat "$dir.status") after failures, not 1"
    run zip-loop "$work/zip-loop-broken" broken
    check_stopped zip-loop "$work/zip-loop-broken"
    [ "$(cat "$work/zip-loop-broken.status")" = 1 ] ||
        fail "zip-loop: status $(cat "$work/zip-loop-broken.status") when broken off, not 1"
    # Folders of an archive kept: one game on two disks, each in a folder
    # with the same image name, and names that would be other names to
    # unzip's patterns or lead out of the archive's folder. No output of
    # the run is overwritten by the run: two images of one name but for its
    # case, and two archives of one name (A.zip, A.ZIP), give it once.
    dir=$work/zip-folders
    mkdir -p "$dir/disk1" "$dir/disk2" "$dir/x/y" "$dir/in"
    cp "$good" "$dir/disk1/GAME.MSA"
    warning_image "$dir/disk2/GAME.MSA"
    cp "$good" "$dir/x/y/1.msa"
    warning_image "$dir/x/y/[1].msa"
    cp "$good" "$dir/x/GAME.MSA"
    warning_image "$dir/x/GAME.msa"
    cp "$good" "$dir/in/A.msa"
    cp "$good" "$dir/evil.msa"
    (cd "$dir" && zip -q GAME.zip disk1/GAME.MSA disk2/GAME.MSA && zip -q X.zip x/y/1.msa 'x/y/[1].msa' x/GAME.MSA x/GAME.msa &&
        cd in && zip -q ../A.zip A.msa && zip -q ../A.ZIP A.msa ../evil.msa && cd .. && rm -r disk1 disk2 x in evil.msa)
    run zip-loop "$dir"
    cmp -s "$dir/GAME/disk1/GAME.st" "$work/reference.st" || fail "zip-folders: GAME/disk1/GAME.st is not disk 1"
    [ "$(wc -c 2>/dev/null <"$dir/GAME/disk2/GAME.st")" = 100 ] || fail "zip-folders: GAME/disk2/GAME.st is not disk 2"
    cmp -s "$dir/X/x/y/1.st" "$work/reference.st" || fail "zip-folders: X/x/y/1.st is not 1.msa's image"
    [ "$(wc -c 2>/dev/null <"$dir/X/x/y/[1].st")" = 100 ] || fail "zip-folders: X/x/y/[1].st is not [1].msa's image"
    cmp -s "$dir/X/x/GAME.st" "$work/reference.st" || fail "zip-folders: X/x/GAME.st was overwritten by the run"
    grep -q "^X.zip: x/GAME.msa: X/x/GAME.st was made by this run already; left out\$" "$dir.err" ||
        fail "zip-folders: x/GAME.msa is not named as left out"
    cmp -s "$dir/A/A.st" "$work/reference.st" || fail "zip-folders: A/A.st is not the converted image"
    grep -q "^A.ZIP: A.msa: A/A.st was made by this run already; left out\$" "$dir.err" ||
        fail "zip-folders: A.ZIP's A.msa is not named as left out"
    grep -q "^A.ZIP: ../evil.msa: names a place outside the archive; left out\$" "$dir.err" ||
        fail "zip-folders: ../evil.msa is not named as left out"
    [ ! -e "$dir/evil.st" ] || fail "zip-folders: ../evil.msa was converted outside A's folder"
    [ "$(wc -l <"$dir.err")" -eq 5 ] || fail "zip-folders: more than the two warnings and three left out on standard error"
    [ "$(cat "$dir.status")" = 1 ] || fail "zip-folders: status $(cat "$dir.status") after images left out, not 1"
    [ "$(cd "$dir" && find . -name '*.log' | LC_ALL=C sort)" = "./GAME/disk2/GAME.log
./X/x/y/[1].log" ] || fail "zip-folders: logs other than those of the two warnings"

    # Over good images only, status 0.
    dir=$work/zip-loop-good
    mkdir -p "$dir"
    cp "$good" "$dir/A.msa"
    (cd "$dir" && zip -q A.zip A.msa && rm A.msa)
    run zip-loop "$dir"
    [ "$(cat "$dir.status")" = 0 ] || fail "zip-loop: status $(cat "$dir.status") over good images, not 0"
    cmp -s "$dir/A/A.st" "$work/reference.st" || fail "zip-loop: A/A.st is not the converted image"
}

# GNU parallel's recipe on this machine: what each image leaves, as for
# find and xargs; the batches of 1000 images (the runs of each batch have
# one shell for their parent); and a run that ends with status 255 ending
# its batch.
parallels() {
    if ! command -v parallel >/dev/null 2>&1; then
        echo "GNU parallel is not installed (apt-get install parallel): its recipe is not tested"
        exit 77
    fi
    dir=$work/parallel
    tree=$dir/archive
    fill "$tree/A.msa" "$tree/sub/B.msa" "$tree/sub/deeper/C.MSA" "$tree/D.msa" "$tree/sub/W.msa"
    run parallel "$dir"
    check_five parallel "$tree/A" "$tree/sub/B" "$tree/sub/deeper/C" "$tree/D" "$tree/sub/W"
    for bad in sub/B:1 D:1 sub/W:2; do
        name=${bad%:*}
        grep -q "^archive/$name.msa: status ${bad#*:}, see archive/$name.log\$" "$dir.err" ||
            fail "parallel: archive/$name.msa is not named as failed with status ${bad#*:}"
    done
    [ "$(cat "$dir.status")" = 1 ] || fail "parallel: status $(cat "$dir.status") after one failed batch, not 1"

    # 1001 images, refused at once, are two batches, one of 1000.
    mkdir -p "$work/counting" "$work/batches/archive"
    printf '#!/bin/sh\necho $PPID >>"%s/parents"\nexec "%s/varnolt" "$@"\n' "$work" "$bin" >"$work/counting/varnolt"
    chmod +x "$work/counting/varnolt"
    i=0
    while [ $i -lt 1001 ]; do
        printf 'not an image\n' >"$work/batches/archive/$i.msa"
        i=$((i + 1))
    done
    PATH=$work/counting:$PATH run parallel "$work/batches"
    batches=$(sort "$work/parents" | uniq -c | awk '{ print $1 }' | sort -n | tr '\n' ' ')
    [ "$batches" = "1 1000 " ] || fail "parallel: batches of $batches images, not 1 and 1000"
    [ "$(cat "$work/batches.status")" = 2 ] ||
        fail "parallel: status $(cat "$work/batches.status") after two failed batches, not 2"

    dir=$work/parallel-broken
    fill "$dir/archive/A.msa" "$dir/archive/B.msa" "$dir/archive/C.MSA" "$dir/archive/D.msa" "$dir/archive/W.msa"
    run parallel "$dir" broken
    check_stopped parallel "$dir"
    [ "$(cat "$dir.status")" = 1 ] || fail "parallel: status $(cat "$dir.status") when broken off, not 1"
}

# The manual's checks of a converted image, on the good image: its size,
# mtools's listing and fsck.fat's verdict.
checks() {
    if ! command -v mdir >/dev/null 2>&1 || ! command -v fsck.fat >/dev/null 2>&1; then
        echo "mtools or dosfstools is not installed (apt-get install mtools dosfstools): the checks are not tested"
        exit 77
    fi
    dir=$work/check
    mkdir "$dir"
    cp "$work/reference.st" "$dir/GAME.ST"
    run check "$dir"
    [ "$(cat "$dir.status")" = 0 ] || fail "check: status $(cat "$dir.status") on a good image: $(cat "$dir.err")"
    [ "$(head -n 1 "$dir.out")" = "$(wc -c <"$work/reference.st" | tr -d ' ')" ] ||
        fail "check: the size is not the first line: $(head -n 1 "$dir.out")"
    grep -q '^HELLO *TXT' "$dir.out" || fail "check: mdir does not list HELLO.TXT: $(cat "$dir.out")"
    grep -q 'GAME.ST: [0-9]* files' "$dir.out" || fail "check: fsck.fat gave no verdict: $(cat "$dir.out")"
    recipe check | grep -qxF "$(readme_recipe mdir)" || fail "check: the README's mdir line is not a line of the manual's recipe"
}

case $set in
loops) loops ;;
zip) zips ;;
parallel) parallels ;;
check) checks ;;
*)
    echo "usage: recipes.sh VARNOLT-DIRECTORY MAN-PAGE GOOD-IMAGE loops|zip|parallel|check" >&2
    exit 2
    ;;
esac
if [ $failures -gt 0 ]; then
    exit 1
fi
echo "every recipe of $set did what the page says"
