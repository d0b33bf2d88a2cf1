#!/usr/bin/env bash
# Runs a Windows program under Wine, headless: the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR, for the test discovery and the tests.
#
#   wine_run.sh PROGRAM.exe [ARGUMENTS...]
#
# The Wine prefix is $VARNOLT_WINEPREFIX, or wine-prefix in the current
# directory's build tree (the first parent holding CMakeCache.txt). It is
# made on first use (wineboot takes a few seconds), once even when many
# tests start at the same time. The exit status is the program's.
set -euo pipefail
shopt -s inherit_errexit

if [[ -z "${VARNOLT_WINEPREFIX:-}" ]]; then
  build=$PWD
  while [[ "$build" != / && ! -f "$build/CMakeCache.txt" ]]; do
    build=$(dirname "$build")
  done
  [[ -f "$build/CMakeCache.txt" ]] || { echo "wine_run.sh: not inside a build tree" >&2; exit 125; }
  VARNOLT_WINEPREFIX=$build/wine-prefix
fi
export WINEPREFIX=$VARNOLT_WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers, no window: a console program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$WINEPREFIX"
(
  flock 9
  if [[ ! -f "$WINEPREFIX/.varnolt-ready" ]]; then
    wineboot -i >"$WINEPREFIX/wineboot.log" 2>&1
    wineserver -w
    touch "$WINEPREFIX/.varnolt-ready"
  fi
) 9>"$WINEPREFIX.lock"

exec wine "$@"
