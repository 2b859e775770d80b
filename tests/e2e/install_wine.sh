#!/usr/bin/env bash
# Runs the installer end-to-end test under Wine in a prefix of its own: the
# uninstall command ends every process whose name ends in the product's
# names, which in the shared test prefix would reach other tests' programs.
# The prefix is made once per machine (like the shared one) and its Wine
# server is shut down at the end, pass or fail, after the test's own clean-up
# (service, processes, shell entry).
#
# usage: install_wine.sh <installer_windows_test.exe> <folder of wyrelink-gui.exe and wyrelink.exe>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
test_exe=$1
bin_dir=$2
cache="${XDG_CACHE_HOME:-$HOME/.cache}/wyrelink-gui"
export WY_WINEPREFIX="${WY_INSTALL_WINEPREFIX:-$cache/wineprefix-install}"
mkdir -p "$cache"

# One run at a time in this prefix, whichever checkout it comes from.
exec 7>"$WY_WINEPREFIX.lock"
flock 7

finish() {
  "$here/../../scripts/wine-run" "$test_exe" --cleanup >/dev/null 2>&1 || true
  WINEPREFIX="$WY_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap finish EXIT

"$here/../../scripts/wine-run" "$test_exe" --cleanup >/dev/null 2>&1 || true
"$here/../../scripts/wine-run" "$test_exe" "Z:${bin_dir//\//\\}"
