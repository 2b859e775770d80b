#!/bin/bash
# scripts/check-threads on small trees (a detached thread, a thread-local
# string, what is allowed, a Linux-only file), then on the real sources.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
check="$root/scripts/check-threads"
# shellcheck source=expect.sh
source "$root/tests/scripts/expect.sh"
mkdir -p "$tmp/detach/base" "$tmp/tls/base" "$tmp/fine/base"
printf 'void f() { std::thread([] {}).detach(); }\n' >"$tmp/detach/base/a.cpp"
printf 'thread_local std::string name;\n' >"$tmp/tls/base/b.cpp"
printf 'thread_local const std::string* name = nullptr;\nstatic thread_local std::mt19937_64 rng;\n' \
  >"$tmp/fine/base/c.cpp"
printf 'thread_local uint64_t state = 0;  // thread_local std::string in a comment\n' >>"$tmp/fine/base/c.cpp"
printf 'void g() { std::thread([] {}).detach(); }\n' >"$tmp/fine/base/d_linux.cpp"
expect "a detached thread" 1 'base/a.cpp:1: a detached std::thread' "$tmp/detach"
expect "a thread-local string" 1 'base/b.cpp:1: a thread_local that may have a destructor' "$tmp/tls"
expect "what is allowed, and Linux-only files" 0 'every thread keeps' "$tmp/fine"
expect "this tree" 0 'every thread keeps the Windows thread rules'
exit $failed
