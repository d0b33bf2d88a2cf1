#!/bin/sh
# The recipes as a user copies them, for the tests that run them (sourced):
#
#   recipe NAME         the manual's example after the line `.\" recipe: NAME`
#                       in $page, with the roff escapes turned back into what
#                       is typed;
#   readme_recipe NAME  the README's example after the line
#                       `<!-- recipe: NAME ...`, between the fences that follow
#                       it, from $readme.
#
# Each prints the text, or says on standard error that there is none and
# exits with status 1.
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
