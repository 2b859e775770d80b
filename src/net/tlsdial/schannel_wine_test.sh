#!/usr/bin/env bash
# Runs the Schannel test binary under Wine against one `openssl s_server -www`
# per test certificate, one that speaks TLS 1.3 only, and one TLS 1.2 server
# that asks the client to renegotiate as soon as the handshake is done, all on
# loopback, and stops them afterwards.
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

# name, then the server's options. s_server prints the port it was given
# (0: a free one) before it serves; it sends the intermediate along with the
# certificate signed by it.
servers=(
  "server -www -cert $dir/server.pem -key $dir/server.key"
  "wrongname -www -cert $dir/wrongname.pem -key $dir/wrongname.key"
  "expired -www -cert $dir/expired.pem -key $dir/expired.key"
  "untrusted -www -cert $dir/untrusted.pem -key $dir/untrusted.key"
  "viainter -www -cert $dir/viainter.pem -key $dir/viainter.key -cert_chain $dir/inter.pem"
  "tls13 -www -tls1_3 -cert $dir/server.pem -key $dir/server.key"
)
for s in "${servers[@]}"; do
  read -r name opts <<<"$s"
  # shellcheck disable=SC2086 # the options are words
  openssl s_server -accept 127.0.0.1:0 $opts </dev/null >"$dir/$name.out" 2>&1 &
  pids+=($!)
done
# The renegotiating server reads its commands from a pipe held open here;
# "r" on a line of its own asks the connected client for a new handshake.
mkfifo "$dir/reneg.in"
openssl s_server -accept 127.0.0.1:0 -tls1_2 -cert "$dir/server.pem" -key "$dir/server.key" \
  <"$dir/reneg.in" >"$dir/reneg.out" 2>&1 &
pids+=($!)
exec 7>"$dir/reneg.in"
(
  for _ in $(seq 600); do
    if grep -q '^CIPHER is' "$dir/reneg.out"; then
      echo r >&7
      exit 0
    fi
    sleep 0.1
  done
) &
pids+=($!)

ports=""
for name in $(printf '%s\n' "${servers[@]}" | cut -d' ' -f1) reneg; do
  port=""
  for _ in $(seq 100); do
    port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/$name.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "s_server for $name did not start:" >&2; cat "$dir/$name.out" >&2; exit 1; }
  ports="$ports$name=$port,"
done

# Wine's server may outlive the test: it must not hold the command pipe.
WY_TLS_TEST_PKI="Z:$dir" WY_TLS_TEST_PORTS="$ports" "$root/scripts/wine-run" "$exe" 7>&-
