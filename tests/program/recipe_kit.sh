#!/bin/sh
# What the tests of the recipes share (sourced by recipes.sh, after it has
# set `bin`, the folder of varnolt; `page`, the manual; `good`, a good
# image; and `readme`):
#
#   recipe NAME         the manual's example after the line `.\" recipe: NAME`
#                       in $page, with the roff escapes turned back into what
#                       is typed;
#   readme_recipe NAME  the README's example after the line
#                       `<!-- recipe: NAME ...`, between the fences that follow
#                       it, from $readme;
#   run NAME DIR [broken]  runs a recipe in DIR (below);
#
# and the images and checks that the sets of recipes.sh share. Sets `work`,
# a scratch folder removed at the end, and puts $bin first on PATH.
set -eu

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

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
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
    parallel)
        text=$(recipe parallel | sed 's/^machines=.*$/machines=:/')
        case $text in
        machines=:*) ;;
        *) fail "parallel: the recipe does not start with its machines" ;;
        esac
        ;;
    *) text=$(recipe "$name") ;;
    esac
    rm -f "$work/calls" "$work/broke"
    if [ "$mode" = broken ]; then
        searched=$work/broken:$PATH
    else
        searched=$PATH
    fi
    {
        status=0
        (cd "$dir" && PATH=$searched sh -c "$text") 9>&1 >"$dir.out" 2>"$dir.err" || status=$?
        echo $status >"$dir.status"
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
