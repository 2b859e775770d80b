#!/usr/bin/env bash
# The Windows Installer package as an administrator uses it, under Wine, in a
# Wine prefix made fresh for this run (a machine that never had the product):
#
#   1. a package with a lower release number installs silently (msiexec /qn)
#      over a service that a loose copy of the program registered: the service
#      is registered again with the installed program's quoted path and runs
#      the stand-in;
#   2. the current package upgrades it: one product, the newer files, the
#      service again, and the user's config.db kept;
#   3. the lower package is then refused (a downgrade), with its message;
#   4. the Start menu shortcut points at the program, and the tray starts
#      from it;
#   5. msiexec /x removes it: no service, no files of ours in Program Files,
#      no shortcut, and the user's configuration folder kept.
#
# Both packages carry the daemon stand-in (test packages).
#
# usage: msi_wine.sh <source root> (run by ctest from the win64 build)
set -uo pipefail
root=$(cd "$1" && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/wyrelink-gui"
export WY_WINEPREFIX="${WY_MSI_WINEPREFIX:-$cache/wineprefix-pkg-msi}"
# No menu entries for the host desktop from the shortcut Wine sees being made.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export WINEPREFIX=$WY_WINEPREFIX
mkdir -p "$cache"
work=$(mktemp -d)

# One run at a time in this prefix, whichever checkout it comes from.
exec 7>"$WY_WINEPREFIX.lock"
flock 7

failures=0
check() { # check <what> <command...>
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
die() {
  echo "FAIL $*"
  failures=$((failures + 1))
  exit 1
}
# Programs started from here must not hold the lock: the shared Xvfb that
# wine-run may start lives on after this run.
wine() { "$root/scripts/wine-run" "$@" 7>&-; }

finish() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  if ((failures)); then
    echo "$failures check(s) failed; logs and prefix kept: $work, $WY_WINEPREFIX"
  else
    # A prefix is ~700 MB; the next run makes a fresh one anyway.
    rm -rf "$WY_WINEPREFIX" "$work"
  fi
}
trap finish EXIT

# The packages: the current build's, and one with a lower release number.
low=$("$root/scripts/package-windows" --preset win64 --no-build --with-standin --release 0.0.1 --out "$work" 7>&-) ||
  die "building the lower package"
cur=$("$root/scripts/package-windows" --preset win64 --no-build --with-standin --out "$work" 7>&-) ||
  die "building the current package"
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# A fresh prefix: wine-run makes and prepares it on first use.
/usr/lib/wine/wineserver -k 2>/dev/null || true
rm -rf "$WY_WINEPREFIX"
start=$(date +%s)
wine cmd.exe /c exit 0 >/dev/null 2>&1 || die "making the prefix $WY_WINEPREFIX"
echo "prefix made in $(($(date +%s) - start)) s"

drive=$WY_WINEPREFIX/drive_c
dir="$drive/Program Files/Wyrelink"
appdata=$(wine cmd.exe /c echo %APPDATA% 2>/dev/null | tr -d '\r')
config="$(wine winepath.exe -u "$appdata" 2>/dev/null | tr -d '\r')/WyrelinkGUI"
if [ -z "$appdata" ] || [ "$config" = /WyrelinkGUI ]; then die "no roaming application data folder"; fi

msi() { # msi <log name> <msiexec arguments...>: the exit status of msiexec
  local log=$1
  shift
  wine msiexec.exe "$@" /qn /l*v "$(winpath "$work/$log.log")" >/dev/null 2>&1
}
service_path() {
  wine reg.exe query 'HKLM\System\CurrentControlSet\Services\Wyrelink' /v ImagePath 2>/dev/null |
    tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ[[:space:]]*//p; s/.*REG_SZ[[:space:]]*//p'
}
service_running() {
  for _ in $(seq 40); do
    wine sc.exe query Wyrelink 2>/dev/null | grep -q RUNNING && return 0
    sleep 0.25
  done
  return 1
}
no_service() { ! wine sc.exe query Wyrelink 2>/dev/null | grep -q SERVICE_NAME; }
# Processes of this prefix whose command line names <program>.
pids_of() {
  local p
  for p in /proc/[0-9]*; do
    grep -qzx "WINEPREFIX=$WY_WINEPREFIX" "$p/environ" 2>/dev/null || continue
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qi "\\\\$1\.exe" && echo "${p#/proc/}"
  done
}
eventually() { # eventually <seconds> <command...>
  local end=$(($(date +%s) + $1))
  shift
  until "$@"; do
    (($(date +%s) >= end)) && return 1
    sleep 0.25
  done
}
tray_running() { [ -n "$(pids_of wyrelink-gui)" ]; }
daemon_running() { [ -n "$(pids_of wyrelink)" ]; }
tray_gone() { [ -z "$(pids_of wyrelink-gui)" ]; }
products() { wine reg.exe query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
  tr -d '\r' | grep -c 'DisplayName.*REG_SZ.*Wyrelink$'; }
installed_version() { wine reg.exe query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
  tr -d '\r' | grep -A30 'DisplayName.*Wyrelink$' | sed -n 's/.*DisplayVersion[[:space:]]*REG_SZ[[:space:]]*//p' | head -1; }

# The user's configuration from before: a state file with a key of its own,
# which every later step must keep.
mkdir -p "$config"
marker=$(printf 'kept across packages' | base64)
printf '{"_package-test":"%s"}' "$marker" >"$config/config.db"
marker_kept() { grep -q "\"_package-test\":\"$marker\"" "$config/config.db" 2>/dev/null; }

# 0. A copy of the program from before the package registered the service
# with its own /install; the package takes the service over.
loose="$drive/Wyrelink Loose"
mkdir -p "$loose"
cp "$root/build/win64/src/cmd/wyrelink-gui/wyrelink-gui.exe" "$root/build/win64/src/cmd/wyrelink-gui/wyrelink.exe" "$loose/"
wine 'C:\Wyrelink Loose\wyrelink-gui.exe' /install >/dev/null 2>&1
check "a loose copy registered the service first" test "$(service_path)" = '"C:\Wyrelink Loose\wyrelink.exe"'

# 1. The lower release, installed silently.
t=$(date +%s)
msi install-low /i "$(winpath "$low")" || die "msiexec /i of the lower package failed (log: $work/install-low.log)"
echo "lower package installed in $(($(date +%s) - t)) s"
# Where Windows Installer put the Start menu: the common one on Windows; Wine 8
# gives a per-machine package the user's own.
menu=$(tr -d '\r' <"$work/install-low.log" | sed -n 's/^Property(S): ProgramMenuFolder = //p' | head -1)
shortcut_win="${menu}Wyrelink.lnk"
shortcut=$(wine winepath.exe -u "$shortcut_win" 2>/dev/null | tr -d '\r')
check "files in place" test -f "$dir/wyrelink-gui.exe" -a -f "$dir/wyrelink.exe"
check "no WebView2Loader.dll unless given" test ! -e "$dir/WebView2Loader.dll"
check "service path quoted: $(service_path)" test "$(service_path)" = '"C:\Program Files\Wyrelink\wyrelink.exe"'
check "service runs the stand-in" service_running
check "stand-in process" eventually 10 daemon_running
check "the install started the tray" eventually 20 tray_running

# 2. The current build over it.
t=$(date +%s)
msi upgrade /i "$(winpath "$cur")" || die "msiexec /i of the current package failed (log: $work/upgrade.log)"
echo "upgrade in $(($(date +%s) - t)) s"
check "one product after the upgrade ($(products))" test "$(products)" = 1
version=$(installed_version)
check "installed version is the current one ($version)" test -n "$version" -a "${version#0.0.1}" = "$version"
check "service after the upgrade" service_running
check "service path after the upgrade" test "$(service_path)" = '"C:\Program Files\Wyrelink\wyrelink.exe"'
check "config.db kept by the upgrade" marker_kept

# 3. A downgrade is refused with a message.
msi downgrade /i "$(winpath "$low")"
status=$?
check "downgrade refused (msiexec status $status)" test "$status" -ne 0
# Wine 8 writes no launch-condition message into a quiet install's log, so
# the message is checked in the package and the refusal by what did not run.
check "downgrade message in the package" grep -q "A newer version of Wyrelink is already installed" \
  <(msiinfo export "$low" LaunchCondition)
check "downgrade stopped before any file" test "$(grep -ac 'InstallFiles' "$work/downgrade.log")" = 0
check "still the current version" test "$(installed_version)" = "$version"

# 4. The Start menu shortcut: it names the program, and starting it starts the tray.
check "shortcut present: $shortcut_win" test -n "$menu" -a -f "$shortcut"
check "shortcut target" grep -qa 'wyrelink-gui.exe' <(strings -el "$shortcut"; strings "$shortcut")
for p in $(pids_of wyrelink-gui); do kill "$p" 2>/dev/null; done
eventually 10 tray_gone || echo "note: a tray process did not end"
wine start.exe "$shortcut_win" >/dev/null 2>&1
check "tray started from the shortcut" eventually 20 tray_running

# 5. Removal.
t=$(date +%s)
msi remove /x "$(winpath "$cur")" || die "msiexec /x failed (log: $work/remove.log)"
echo "removal in $(($(date +%s) - t)) s"
check "no service after removal" no_service
check "no files of ours in Program Files" test -z "$(ls -A "$dir" 2>/dev/null)"
check "no shortcut after removal" test -n "$menu" -a ! -e "$shortcut"
check "no product after removal" test "$(products)" = 0
check "no program running after removal" test -z "$(pids_of wyrelink-gui)$(pids_of wyrelink)"
check "user configuration kept" marker_kept

((failures)) && exit 1
echo "all checks passed"
