#!/bin/bash
# scripts/check-layers on small trees (an include from a lower layer into a
# higher one, a folder in no layer, a clean tree), then on the real src/.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
check="$root/scripts/check-layers"
# shellcheck source=expect.sh
source "$root/tests/scripts/expect.sh"
mkdir -p "$tmp/up/base" "$tmp/up/ipn" "$tmp/odd/base" "$tmp/odd/gadgets" "$tmp/clean/base" "$tmp/clean/ipn"
printf '#include "ipn/prefs.h"\n' >"$tmp/up/base/a.cpp"
printf '#include "base/fmt.h"\n' >"$tmp/odd/gadgets/g.cpp"
printf '#include "base/fmt.h"\n#include "ipn/prefs.h"\n' >"$tmp/clean/ipn/b.cpp"
expect "an include from a lower layer into a higher one" 1 'base/a.cpp:1: base includes ipn' "$tmp/up"
expect "a folder in no layer" 1 'src/gadgets is in no layer' "$tmp/odd"
expect "a clean tree" 0 'every include keeps the layer rule' "$tmp/clean"
expect "this tree" 0 'every include keeps the layer rule' "$root/src"
exit $failed
