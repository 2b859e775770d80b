#!/usr/bin/env bash
# Runs the Schannel test binary under Wine against one `openssl s_server -www`
# per test certificate, all on loopback, and stops them afterwards.
# Usage: schannel_wine_test.sh <tlsdial_schannel_test.exe>
set -euo pipefail
exe="$1"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
dir="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$root/tools/testpki/make-test-pki" "$dir" >/dev/null
# The example anchors, for the test that they parse with Schannel too.
cp "$root/cmake/examples/trust-anchors.pem" "$dir/"
ports=""
certs="server wrongname expired untrusted viainter"
for cert in $certs; do
  # s_server prints the port it was given (0: a free one) before it serves;
  # it sends the intermediate along with the certificate signed by it.
  chain=()
  [ "$cert" = viainter ] && chain=(-cert_chain "$dir/inter.pem")
  openssl s_server -www -accept 127.0.0.1:0 -cert "$dir/$cert.pem" -key "$dir/$cert.key" "${chain[@]}" \
    </dev/null >"$dir/$cert.out" 2>&1 &
  pids+=($!)
done
for cert in $certs; do
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/$cert.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "s_server for $cert did not start:" >&2; cat "$dir/$cert.out" >&2; exit 1; }
  ports="$ports$cert=$port,"
done

WY_TLS_TEST_PKI="Z:$dir" WY_TLS_TEST_PORTS="$ports" "$root/scripts/wine-run" "$exe"
