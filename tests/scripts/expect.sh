# Shared by the tests of the source checks. The caller sets root and check
# (the script under test) and sources this: it gets a scratch folder $tmp,
# removed at exit, failed=0, and expect NAME STATUS PATTERN ARGS...: the check
# run with ARGS must exit with STATUS and print PATTERN.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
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
