#!/usr/bin/env bash
# scripts/wine-run's one exception: a program that printed a complete passing
# GoogleTest summary and was then killed (status 137) counts as passed, and is
# counted; every other status stays as it was. Runs wine-run over a stand-in
# for Wine that prints what it is told and ends as it is told.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.wyrelink-ready-2"
# The stand-in: wine64 PROGRAM prints $WY_FAKE_OUT and then exits with
# $WY_FAKE_END ("kill" for SIGKILL); wineserver does nothing.
cat >"$work/bin/wine64" <<'FAKE'
#!/usr/bin/env bash
[ "${1:-}" = cmd.exe ] && exit 0
printf '%b' "$WY_FAKE_OUT"
[ "$WY_FAKE_END" = kill ] && kill -KILL $$
exit "$WY_FAKE_END"
FAKE
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine64" "$work/bin/wineserver"

passed='[==========] 3 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 3 tests.\n'
failed='[  PASSED  ] 2 tests.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] A.B\n'
# name | output | how it ends | status wine-run must give | uses counted
cases=(
  "passed, then killed|$passed|kill|0|1"
  "one passed test, then killed|[  PASSED  ] 1 test.\n|kill|0|1"
  "a failure, then killed|$failed|kill|137|0"
  "killed before its summary|[ RUN      ] A.B\n|kill|137|0"
  "killed, no output at all||kill|137|0"
  "passed, exit 1|$passed|1|1|0"
  "failed, exit 1|$failed|1|1|0"
  "passed, exit 0|$passed|0|0|0"
)
fails=0
for c in "${cases[@]}"; do
  IFS='|' read -r name out end want counted <<<"$c"
  kills="$work/kills-$RANDOM"
  got_out=$(WY_WINE_DIR="$work/bin" WY_WINEPREFIX="$work/prefix" DISPLAY=:0 WY_WINE_EXIT_KILLS="$kills" \
    WY_FAKE_OUT="$out" WY_FAKE_END="$end" "$here/../../scripts/wine-run" test.exe 2>/dev/null)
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
