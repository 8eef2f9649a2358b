#!/bin/sh
# HTTP requests against a local server: starts tests/cli/http_server.py on
# a free loopback port, then runs tests/cli/http.vyn with the assertion
# helpers (VYN_TEST_HTTP_PORT tells it the port).
vyn="$1"
here="$(dirname "$0")"
out=$(mktemp "${TMPDIR:-/tmp}/vynhttp.XXXXXX")
python3 "$here/http_server.py" >"$out" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$out"' EXIT
i=0
while [ ! -s "$out" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
port=$(head -n 1 "$out")
[ -n "$port" ] || { echo "FAIL: the test server did not start"; exit 1; }
VYN_TEST_HTTP_PORT=$port "$here/../vyn/run.sh" "$vyn" "$here/http.vyn"
