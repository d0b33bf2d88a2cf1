#!/usr/bin/env bash
# dist.sh: every artefact of a release, made into dist/ and each checked as a
# user meets it.
#
#   ./dist.sh
#
# dist/ then holds, for the version that CMakeLists.txt sets (V):
#
#   varnolt-V.tar.gz          the source package (CPack's, from build/release)
#   varnolt_V-1_amd64.deb     the Debian packages, linked statically: from
#   varnolt_V-1_arm64.deb     build/release and from the builds of the cross
#   varnolt_V-1_armhf.deb     targets that cmake/cross-targets marks as
#   varnolt_V-1_armel.deb     released (now aarch64, armhf and armel)
#   libvarnolt-dev_V-1_ARCH.deb  the core as a library, beside each of them
#   varnolt-V-win64.zip       the Windows ZIP (the windows preset)
#   varnolt.html              the page (the web preset)
#   SHA256SUMS                sha256sum's lines for all of them
#
# Each preset is configured and built in its build/PRESET as the presets
# say, incrementally: a tree that CI or a developer has built already is
# reused, not built again. The test suites themselves are CI's (.ci/run,
# which runs this last); here each artefact is checked as a user meets it:
#
#   - each .deb by .ci/check_package (its contents, metadata and program)
#     and lintian --fail-on error,warning;
#   - the amd64 package installed with apt-get, its varnolt run on
#     examples/hello.msa (737280 bytes, mtools reads HELLO.TXT), and
#     removed again; libvarnolt-dev the same, with the programs of
#     examples/library built on its files under /usr (.ci/check_consumers);
#   - the other packages unpacked with dpkg-deb -x and their program run
#     under qemu-user on the oldest CPU each is for (cmake/cross-targets;
#     arm64: Cortex-A53; armhf: Cortex-A7; armel: ARM1176, the Pi 1's), its
#     image compared with the amd64 one;
#   - the ZIP unpacked with unzip: its one folder holds exactly varnolt.exe,
#     README.md, LICENSE and varnolt.txt, the texts with CR LF line ends,
#     and varnolt.exe run under Wine gives the same image;
#   - the page opened from file:// in headless chromium, hello.msa picked
#     with its file input, and the download compared with the same image
#     (.ci/check_page.mjs, with the web build's puppeteer-core);
#   - the source package by .ci/check_source_package: it holds the tracked
#     files and, unpacked in a scratch folder, builds and passes the tests;
#   - SHA256SUMS with sha256sum -c.
#
# The tree must have no changes that are not committed, since the source
# package is packed from it, and CHANGELOG.md must name the release: a
# heading for the version, and no Unreleased section with entries above it
# (.ci/check_changelog). Every artefact is reproducible: dated as the
# commit (SOURCE_DATE_EPOCH), its entries sorted, it is the same to the byte
# from any clone of the commit, at any path and time (CONTRIBUTING.md says
# how to check). The artefacts are made and checked in
# build/dist-staging; dist/ is replaced by them only when every check has
# passed, so a failed run leaves dist/ as it was. Each build's and check's
# output is in build/dist-logs/, shown when it fails.
#
# Needs root, or sudo without a password, for apt-get (and a machine where
# varnolt is not installed already: the check installs and removes its own);
# and what the presets and the checks need: cmake, g++, googletest, dpkg-dev,
# lintian, man-db, groff-base, mtools, dosfstools, zip, unzip, the MinGW-w64
# and ARM cross compilers, qemu-user, wine, emscripten, nodejs, npm and
# chromium (.ci/run installs them all). The six builds run side by side,
# each with CMAKE_BUILD_PARALLEL_LEVEL jobs (when not set, 4).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")"
here=$PWD
start=$SECONDS
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

fail() {
    echo "dist: $*" >&2
    exit 1
}
say() {
    echo "dist: $*"
}
# apt-get waits for the lock of another apt or dpkg (an unattended upgrade,
# say) rather than failing at once.
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
staging=$here/build/dist-staging
logs=$here/build/dist-logs
scratch=$(mktemp -d)
installed_here=0
library_installed_here=0
source_pid=
# A process and everything it started.
kill_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1"); do
        kill_tree "$child"
    done
    kill "$1" 2>/dev/null || true
}
cleanup() {
    if [[ -n $source_pid ]] && kill -0 "$source_pid" 2>/dev/null; then
        kill_tree "$source_pid"
        wait "$source_pid" 2>/dev/null || true
    fi
    if [[ $installed_here -eq 1 ]]; then
        "${as_root[@]}" "${apt_get[@]}" remove -y varnolt >/dev/null 2>&1 || true
    fi
    if [[ $library_installed_here -eq 1 ]]; then
        "${as_root[@]}" "${apt_get[@]}" remove -y libvarnolt-dev >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# Runs a command with its output in build/dist-logs/NAME.log, shown in its
# last lines when it fails. The command runs as an if's condition, where
# bash switches set -e off: a function given to it chains its commands
# with && (as build_preset does).
logged() {
    local name=$1
    shift
    if ! "$@" >"$logs/$name.log" 2>&1; then
        echo "dist: $name failed; the end of build/dist-logs/$name.log:" >&2
        tail -n 60 "$logs/$name.log" >&2
        return 1
    fi
}

# Before anything is built: the rights and the machine the amd64 check needs.
if [[ $EUID -eq 0 ]]; then
    as_root=()
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    fail "needs root, or sudo without a password, to install and remove the amd64 package"
fi
for package in varnolt libvarnolt-dev; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        fail "$package is installed on this machine; the check installs and removes its own package, so remove it first"
    fi
done
[[ "$(dpkg --print-architecture)" = amd64 ]] || fail "the native package is checked on amd64, not $(dpkg --print-architecture)"
# The release's CHANGELOG.md says what is in it: not under Unreleased.
bash .ci/check_changelog CHANGELOG.md >/dev/null || fail "CHANGELOG.md is not ready for this release"
# The source package is packed from the working tree: a release is made of
# committed files only.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    changed=$(git status --porcelain --untracked-files=no)
    test -z "$changed" || fail "the working tree has changes that are not committed:
$changed"
    # One date for every artefact, the commit's, as Debian's reproducible
    # builds take it: any clone of a commit makes the same bytes.
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
[[ "${SOURCE_DATE_EPOCH:-}" =~ ^[0-9]+$ ]] || fail "outside a git checkout, set SOURCE_DATE_EPOCH (seconds since 1970)"
export SOURCE_DATE_EPOCH TZ=UTC

rm -rf "$staging" "$logs"
mkdir -p "$staging" "$logs"

# The released cross targets, from cmake/cross-targets: their presets, and
# for each "ARCHITECTURE QEMU CPU" (dpkg's name, qemu-user's program, the
# oldest CPU the build is for).
lines=$(awk '/^[^#]/ && $7 == "yes" { print $1, $4, $5, $6 }' cmake/cross-targets)
cross_presets=()
cross_runs=()
while read -r preset architecture qemu cpu; do
    cross_presets+=("$preset")
    cross_runs+=("$architecture $qemu $cpu")
done <<<"$lines"
architectures=(amd64)
for run in "${cross_runs[@]}"; do
    architectures+=("${run%% *}")
done

# The builds, side by side: configure and build each preset.
build_preset() {
    cmake --preset "$1" && cmake --build --preset "$1"
}
presets=(release windows "${cross_presets[@]}" web)
pids=()
for preset in "${presets[@]}"; do
    logged "build-$preset" build_preset "$preset" &
    pids+=($!)
done
failed=0
for i in "${!presets[@]}"; do
    wait "${pids[$i]}" || failed=1
done
[[ $failed -eq 0 ]] || fail "a build failed"
say "built ${presets[*]} in $((SECONDS - start)) s"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in build/release/CMakeCache.txt"
deb_version=$version-1

# The source package, the slowest check (the whole test suite, built from
# scratch), runs while the others do.
logged source-package bash .ci/check_source_package build/release &
source_pid=$!

# The Debian packages: made and checked by .ci/check_package, then lintian.
for build in release "${cross_presets[@]}"; do
    logged "package-$build" bash .ci/check_package "build/$build"
    logged "lintian-$build" lintian --fail-on error,warning --display-info "build/$build"/varnolt_*.deb \
        "build/$build"/libvarnolt-dev_*.deb
    cp "build/$build/varnolt_${deb_version}_"*.deb "build/$build/libvarnolt-dev_${deb_version}_"*.deb "$staging/"
done
for architecture in "${architectures[@]}"; do
    for package in varnolt libvarnolt-dev; do
        test -f "$staging/${package}_${deb_version}_$architecture.deb" ||
            fail "no ${package}_${deb_version}_$architecture.deb was made"
    done
done
say "the packages for ${architectures[*]} are lint-free and hold what they should"

# An image as a user checks it: its size, and the text file on the disk.
check_hello() {
    local image=$1 text
    test "$(stat -c %s "$image")" -eq 737280 || fail "$image is $(stat -c %s "$image") bytes, not 737280"
    text=$(MTOOLS_SKIP_CHECK=1 mtype -i "$image" ::HELLO.TXT) || fail "mtools cannot read HELLO.TXT from $image"
    test "$text" = $'Hello from an Atari ST floppy, converted by varnolt.\r' ||
        fail "mtools read '$text' from $image"
}

# amd64: installed, run from PATH, removed.
deb=$staging/varnolt_${deb_version}_amd64.deb
installed_here=1
logged install "${as_root[@]}" "${apt_get[@]}" install -y "$deb"
test "$(dpkg-query -W -f='${Version}' varnolt)" = "$deb_version" || fail "apt-get did not install $deb_version"
test "$(command -v varnolt)" = /usr/bin/varnolt || fail "varnolt on PATH is '$(command -v varnolt)', not the package's"
reference=$scratch/hello-amd64.st
(cd "$scratch" && varnolt "$here/examples/hello.msa" hello-amd64.st >amd64.txt) ||
    fail "the installed varnolt failed with status $?"
test "$(head -n 1 "$scratch/amd64.txt")" = "80 tracks, 2 sides, 9 sectors per track: 737280 bytes." ||
    fail "the installed varnolt said: $(cat "$scratch/amd64.txt")"
check_hello "$reference"
logged remove "${as_root[@]}" "${apt_get[@]}" remove -y varnolt
installed_here=0
test ! -e /usr/bin/varnolt || fail "apt-get remove left /usr/bin/varnolt"
say "amd64: installed with apt-get, converted hello.msa, removed"
library_deb=$staging/libvarnolt-dev_${deb_version}_amd64.deb
library_installed_here=1
logged install-library "${as_root[@]}" "${apt_get[@]}" install -y "$library_deb"
logged consumers bash .ci/check_consumers build/release /usr
logged remove-library "${as_root[@]}" "${apt_get[@]}" remove -y libvarnolt-dev
library_installed_here=0
test ! -e /usr/include/varnolt.h || fail "apt-get remove left /usr/include/varnolt.h"
say "amd64: libvarnolt-dev installed with apt-get, programs built on it convert hello.msa, removed"

# The other packages: the program alone, under qemu-user on the oldest CPU
# each package is for.
for run in "${cross_runs[@]}"; do
    read -r architecture qemu cpu <<<"$run"
    root=$scratch/$architecture
    dpkg-deb -x "$staging/varnolt_${deb_version}_$architecture.deb" "$root"
    "$qemu" -cpu "$cpu" "$root/usr/bin/varnolt" "$here/examples/hello.msa" "$scratch/hello-$architecture.st" \
        >"$scratch/$architecture.txt" || fail "$architecture: varnolt under $qemu -cpu $cpu failed with status $?"
    cmp "$reference" "$scratch/hello-$architecture.st" || fail "$architecture: the image differs from amd64's"
    cmp "$scratch/amd64.txt" "$scratch/$architecture.txt" || fail "$architecture: the console text differs from amd64's"
    say "$architecture: converted hello.msa under $qemu -cpu $cpu, as on amd64"
done

# The Windows ZIP, made from the windows build and unpacked as a user does.
zip_name=varnolt-$version-win64
rm -f "build/windows/$zip_name.zip"
logged package-windows cpack --preset windows
cp "build/windows/$zip_name.zip" "$staging/"
unzip -q "$staging/$zip_name.zip" -d "$scratch/windows"
listing=$(cd "$scratch/windows" && find . ! -type d | LC_ALL=C sort)
test "$listing" = "./$zip_name/LICENSE
./$zip_name/README.md
./$zip_name/varnolt.exe
./$zip_name/varnolt.txt" || fail "the ZIP holds:
$listing"
folder=$scratch/windows/$zip_name
for text in LICENSE README.md varnolt.txt; do
    test -s "$folder/$text" || fail "the ZIP's $text is empty"
    bare=$(grep -c -v $'\r$' "$folder/$text" || true)
    test "$bare" -eq 0 || fail "the ZIP's $text has $bare lines without CR LF"
done
local_links=$(grep -E '\]\([^):]*\)' "$folder/README.md" || true)
test -z "$local_links" || fail "the ZIP's README.md links to files that the ZIP does not hold: $local_links"
grep -q $'^NAME\r$' "$folder/varnolt.txt" || fail "the ZIP's varnolt.txt has no NAME section"
grep -q 'varnolt - convert an Atari ST floppy disk image' "$folder/varnolt.txt" ||
    fail "the ZIP's varnolt.txt is not varnolt's manual"
grep -q "varnolt $version" "$folder/varnolt.txt" || fail "the ZIP's manual does not name version $version"
cmp <(tr -d '\r' <"$folder/LICENSE") LICENSE || fail "the ZIP's LICENSE is not LICENSE"
cp "$here/examples/hello.msa" "$scratch/windows/"
(cd "$scratch/windows" && VARNOLT_WINEPREFIX=$here/build/windows/wine-prefix \
    "$here/cmake/wine_run.sh" "$folder/varnolt.exe" hello.msa hello.st >windows.txt) ||
    fail "varnolt.exe under Wine failed with status $?"
cmp "$reference" "$scratch/windows/hello.st" || fail "varnolt.exe's image differs from amd64's"
test "$(head -n 1 "$scratch/windows/windows.txt")" = $'80 tracks, 2 sides, 9 sectors per track: 737280 bytes.\r' ||
    fail "varnolt.exe said: $(cat "$scratch/windows/windows.txt")"
say "windows: $zip_name.zip holds the program and its texts; varnolt.exe converted hello.msa under Wine"

# The page, from disk, in chromium.
cp build/web/web/varnolt.html "$staging/"
logged page node .ci/check_page.mjs build/web/web/npm/node_modules "$staging/varnolt.html" examples/hello.msa "$reference"
say "page: $(tail -n 1 "$logs/page.log")"

# The source package, once its check has built and tested it.
status=0
wait "$source_pid" || status=$?
source_pid=
[[ $status -eq 0 ]] || fail "the source package failed its check"
cp "build/release/varnolt-$version.tar.gz" "$staging/"
say "source: $(grep '^check_source_package: .* files' "$logs/source-package.log" || true)"
say "source: varnolt-$version.tar.gz builds and passes its tests unpacked alone"

# The checksums, over the names alone, checked; then dist/ is replaced.
names=(SHA256SUMS "varnolt-$version-win64.zip" "varnolt-$version.tar.gz" varnolt.html)
for architecture in "${architectures[@]}"; do
    names+=("varnolt_${deb_version}_$architecture.deb" "libvarnolt-dev_${deb_version}_$architecture.deb")
done
expected=$(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
(cd "$staging" && sha256sum -- libvarnolt-dev_* varnolt* >SHA256SUMS)
made=$(cd "$staging" && printf '%s\n' * | LC_ALL=C sort)
test "$made" = "$expected" || fail "the artefacts are:
$made"
(cd "$staging" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"
rm -rf dist
mv "$staging" dist
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check in dist/"
say "dist/ holds $(($(wc -l <dist/SHA256SUMS))) artefacts and their SHA256SUMS, all checked, in $((SECONDS - start)) s"
