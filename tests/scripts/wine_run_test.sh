#!/usr/bin/env bash
# scripts/wine-run's two exceptions, each counted: a program that printed a
# complete passing GoogleTest summary and was then killed (status 137) counts
# as passed; a program Wine could not start (status 1, nothing printed, Wine's
# message on the shared user data) is started once more. Every other status
# stays as it was. Runs wine-run over a stand-in for Wine that prints what it
# is told and ends as it is told.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.wyrelink-ready-2"
# The stand-in: wine64 PROGRAM fails to start the first $WY_FAKE_NOSTART
# times (a count kept in $WY_FAKE_STATE; "silent": status 1 without Wine's
# message), then prints $WY_FAKE_OUT and exits with $WY_FAKE_END ("kill" for
# SIGKILL); wineserver does nothing.
cat >"$work/bin/wine64" <<'FAKE'
#!/usr/bin/env bash
[ "${1:-}" = cmd.exe ] && exit 0
if [ "$WY_FAKE_NOSTART" = silent ]; then exit 1; fi
tried=$(cat "$WY_FAKE_STATE" 2>/dev/null || echo 0)
echo $((tried + 1)) >"$WY_FAKE_STATE"
if [ "$tried" -lt "$WY_FAKE_NOSTART" ]; then
  echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2
  exit 1
fi
printf '%b' "$WY_FAKE_OUT"
[ "$WY_FAKE_END" = kill ] && kill -KILL $$
exit "$WY_FAKE_END"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine64" "$work/bin/wineserver"

passed='[==========] 3 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 3 tests.\n'
failed='[  PASSED  ] 2 tests.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] A.B\n'
# name | failed starts | output | how it ends | status wine-run must give | uses counted
cases=(
  "passed, then killed|0|$passed|kill|0|1"
  "one passed test, then killed|0|[  PASSED  ] 1 test.\n|kill|0|1"
  "a failure, then killed|0|$failed|kill|137|0"
  "killed before its summary|0|[ RUN      ] A.B\n|kill|137|0"
  "killed, no output at all|0||kill|137|0"
  "passed, exit 1|0|$passed|1|1|0"
  "failed, exit 1|0|$failed|1|1|0"
  "passed, exit 0|0|$passed|0|0|0"
  "not started once, then passed|1|$passed|0|0|1"
  "not started once, then failed|1|$failed|1|1|1"
  "not started twice|2||0|1|1"
  "silent status 1: no second start|silent||0|1|0"
)
fails=0
for c in "${cases[@]}"; do
  IFS='|' read -r name nostart out end want counted <<<"$c"
  kills="$work/kills-$RANDOM"
  got_out=$(WY_WINE_DIR="$work/bin" WY_WINEPREFIX="$work/prefix" DISPLAY=:0 WY_WINE_EXIT_KILLS="$kills" \
    WY_FAKE_NOSTART="$nostart" WY_FAKE_STATE="$work/state-$RANDOM" WY_FAKE_OUT="$out" WY_FAKE_END="$end" \
    "$here/../../scripts/wine-run" test.exe 2>/dev/null)
  rc=$?
  n=0
  [ -f "$kills" ] && n=$(wc -l <"$kills")
  if [ "$rc" != "$want" ] || [ "$n" != "$counted" ] || [ "$got_out" != "$(printf '%b' "$out")" ]; then
    echo "FAIL $name: status $rc (want $want), counted $n (want $counted)"
    fails=$((fails + 1))
  else
    echo "ok   $name"
  fi
done
exit $((fails > 0))
