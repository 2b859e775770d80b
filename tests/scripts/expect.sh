# Shared by the tests of the source checks. The caller sets check (the
# script under test) and failed=0, then calls expect NAME STATUS PATTERN ARGS...:
# the check run with ARGS must exit with STATUS and print PATTERN.
expect() {
  local name=$1 want=$2 pattern=$3 out status
  shift 3
  out="$("$check" "$@" 2>&1)"
  status=$?
  if [ "$status" != "$want" ] || ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL $name: status $status, output:"
    echo "$out"
    failed=1
  else
    echo "ok   $name"
  fi
}
