#!/bin/sh
# Small requests against the embedded HTTP server, measured by wrk: starts
# the benchmark program in its --serve mode (one small page), runs wrk with
# 2 threads and 32 connections for 10 s, and stops the server again; once
# with a connection per request (the server's default) and once with
# keep-alive.
#
# Usage: bench/httpServerWrk.sh [build folder] [server threads] [port]
# The build folder is a Release build with -DRIVNO_BENCHMARKS=ON. Without
# keep-alive every answer says "Connection: close", so wrk opens a new
# connection for each request instead of sending into a closed one.
set -eu
build=${1:-build/bench}
threads=${2:-32}
port=${3:-18080}
program="$build/bench/bench_httpServer"
if [ ! -x "$program" ]; then
    echo "no $program: build it with -DRIVNO_BENCHMARKS=ON" >&2
    exit 1
fi
if ! command -v wrk >/dev/null 2>&1; then
    echo "wrk is not installed" >&2
    exit 1
fi

run() {
    keepAlive=$1
    log=$(mktemp)
    "$program" --serve "$port" "$threads" "$keepAlive" >"$log" 2>&1 &
    server=$!
    trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$log"' EXIT INT TERM

    # Wait for the listener to come up (at most 5 s).
    i=0
    until grep -q '^serving' "$log"; do
        if ! kill -0 "$server" 2>/dev/null || [ $i -ge 50 ]; then
            cat "$log" >&2
            exit 1
        fi
        i=$((i + 1))
        sleep 0.1
    done
    cat "$log"

    wrk -t2 -c32 -d10s --latency "http://127.0.0.1:$port/page"

    kill "$server"
    wait "$server" 2>/dev/null || true
    rm -f "$log"
    trap - EXIT INT TERM
}

run 0
echo
run 1
