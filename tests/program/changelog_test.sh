#!/usr/bin/env bash
# The release's check of CHANGELOG.md (.ci/check_changelog, which dist.sh
# runs before building): a table of changelogs and the verdict for the
# version 1.2.0.
#
#   tests/changelog_test.sh CHECK_CHANGELOG
set -euo pipefail
shopt -s inherit_errexit
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# case NAME EXPECTED-STATUS TEXT: the check's status on a changelog of TEXT.
case_of() {
    local name=$1 expected=$2 status=0
    printf '%b' "$3" >"$scratch/$name.md"
    bash "$check" "$scratch/$name.md" 1.2.0 >"$scratch/$name.out" 2>&1 || status=$?
    if [[ $status -ne $expected ]]; then
        echo "FAILED ($name): status $status, not $expected: $(cat "$scratch/$name.out")" >&2
        failures=$((failures + 1))
    fi
}

top='# Changelog\n\nThe newest first.\n\n'
old='## [1.1.0] - 2026-12-20\n\n- Older.\n'
case_of released 0 "$top## [1.2.0] - 2026-12-21\n\n### Added\n\n- New.\n\n$old"
case_of empty-unreleased-above 0 "$top## [Unreleased]\n\n## [1.2.0] - 2026-12-21\n\n- New.\n\n$old"
case_of unreleased-above 1 "$top## [Unreleased]\n\n### Added\n\n- New.\n\n## [1.2.0] - 2026-12-21\n\n- Old.\n\n$old"
case_of unreleased-only 1 "$top## [Unreleased]\n\n- New.\n\n$old"
case_of no-heading 1 "$top$old"
case_of heading-without-date 1 "$top## [1.2.0]\n\n- New.\n\n$old"
grep -q 'Unreleased section above \[1.2.0\]' "$scratch/unreleased-above.out" ||
    { echo "FAILED (unreleased-above): does not say why: $(cat "$scratch/unreleased-above.out")" >&2; failures=$((failures + 1)); }

[[ $failures -eq 0 ]] || exit 1
echo "check_changelog: every changelog of the table judged as it should be"
