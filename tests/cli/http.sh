#!/bin/sh
# HTTP requests against a local server: starts tests/cli/http_server.py on
# a free loopback port (and HTTPS with a fresh self-signed certificate,
# which the client must refuse), then runs tests/cli/http.vyn and
# tests/cli/thru.vyn (the remote-file cache) with the assertion helpers
# (VYN_TEST_HTTP_PORT and VYN_TEST_HTTPS_PORT tell them the ports,
# VYN_TEST_DIR a folder of their own).
vyn="$1"
here="$(dirname "$0")"
dir=$(mktemp -d "${TMPDIR:-/tmp}/vynhttp.XXXXXX")
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1 || { echo "FAIL: openssl"; exit 1; }
# The file exists before the server starts: the background job opens it
# only when it gets to run.
: >"$dir/ports"
python3 "$here/http_server.py" "$dir/cert.pem" "$dir/key.pem" >>"$dir/ports" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$dir"' EXIT
i=0
while [ "$(wc -l <"$dir/ports")" -lt 2 ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
port=$(sed -n 1p "$dir/ports")
secure=$(sed -n 2p "$dir/ports")
[ -n "$port" ] && [ -n "$secure" ] || { echo "FAIL: the test server did not start"; exit 1; }
export VYN_TEST_HTTP_PORT=$port VYN_TEST_HTTPS_PORT=$secure VYN_TEST_DIR=$dir
fail=0
for script in http thru; do
  "$here/../vyn/run.sh" "$vyn" "$here/$script.vyn" || fail=1
done
exit $fail
