#!/bin/sh
# checksum against coreutils' md5sum and sha*sum and Python's zlib.crc32 and
# zlib.adler32 on the same files (the vyn executable, a text file, an empty
# file), and on a string with non-ASCII text, which is hashed as UTF-8.
#   checksum_interop.sh VYN
vyn="$1"
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynsum.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail=0
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3

head -c 3000001 "$vyn" >"$tmp/binary"
cat "$root"/engine/*.h >"$tmp/text"
: >"$tmp/empty"
printf 'h\303\251llo, w\303\266rld \342\202\254\n' >"$tmp/utf8"

for f in binary text empty utf8; do
  src="$tmp/$f"
  expected=$(
    for tool in md5 sha1 sha256 sha384 sha512; do "${tool}sum" "$src" | cut -d' ' -f1; done
    "$PY" -c "import zlib,sys; d=open(sys.argv[1],'rb').read()
for v in (zlib.crc32(d), zlib.adler32(d)): print(v - (1 << 32) if v >= 1 << 31 else v)" "$src"
  )
  cat >"$tmp/run.vyn" <<VYN
Vyn []
data: copy #{}
call/output "cat $src" data
foreach m [md5 sha1 sha256 sha384 sha512] [print lowercase enbase/base checksum data m 16]
print checksum data 'crc32
print checksum data 'adler32
VYN
  got=$("$vyn" "$tmp/run.vyn" 2>&1)
  [ "$got" = "$expected" ] || { echo "FAIL: $f"; echo "got:"; echo "$got"; echo "expected:"; echo "$expected"; fail=1; }
done

# A string! is hashed as its UTF-8 text.
cat >"$tmp/run.vyn" <<'VYN'
Vyn []
print lowercase enbase/base checksum "héllo, wörld €^/" 'sha256 16
VYN
got=$("$vyn" "$tmp/run.vyn" 2>&1)
want=$(sha256sum "$tmp/utf8" | cut -d' ' -f1)
[ "$got" = "$want" ] || { echo "FAIL: string as UTF-8: $got, not $want"; fail=1; }
exit $fail
