#!/bin/sh
# compress and decompress against zlib (through Python) and the gzip tool,
# both ways, on real files: the vyn executable itself (binary, some MB), a
# text file made of this source tree, and an empty file. vyn reads and
# writes the files through `call` with cat, so only the codec is under test.
#   deflate_interop.sh VYN
vyn="$1"
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vyndeflate.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail=0
say() { echo "FAIL: $*"; fail=1; }

head -c 4000000 "$vyn" >"$tmp/binary"
cat "$root"/engine/*.cpp "$root"/services/*.cpp >"$tmp/text"
: >"$tmp/empty"

# Python's zlib (Debian's python3 when there: the one first on PATH may be a
# slow-starting shim). DIRECTION is pack (SRC to SRC.py.FORMAT) or unpack
# (SRC.vyn.FORMAT to SRC.check.FORMAT), for the zlib, deflate (raw) and gzip
# formats at once.
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3
pyz() {
  "$PY" - "$@" <<'PY'
import sys, zlib
direction, src = sys.argv[1:3]
for fmt, bits in (("zlib", 15), ("deflate", -15), ("gzip", 31)):
    if direction == "pack":
        c = zlib.compressobj(9, zlib.DEFLATED, bits)
        data = open(src, "rb").read()
        open(f"{src}.py.{fmt}", "wb").write(c.compress(data) + c.flush())
    else:
        d = zlib.decompressobj(bits)
        try:
            out = d.decompress(open(f"{src}.vyn.{fmt}", "rb").read()) + d.flush()
        except zlib.error as e:
            print(f"zlib refused vyn's {fmt}: {e}")
            continue
        if not d.eof or d.unused_data:
            print(f"vyn's {fmt} does not end where zlib's reading does")
        open(f"{src}.check.{fmt}", "wb").write(out)
PY
}

for f in binary text empty; do
  src="$tmp/$f"
  gzip -c -9 "$src" >"$src.tool.gz"
  pyz pack "$src"
  cat >"$tmp/run.vyn" <<VYN
Vyn []
read-bytes: func [file] [b: copy #{} call/output append copy "cat " file b b]
write-bytes: func [file data] [call/input/output "cat" data to-file file]
data: read-bytes "$src"
foreach method [zlib deflate gzip] [
    write-bytes append copy "$src.vyn." method compress data method
    write-bytes append copy "$src.back." method decompress read-bytes append copy "$src.py." method method
]
write-bytes "$src.tool.back" decompress read-bytes "$src.tool.gz" 'gzip
VYN
  out=$("$vyn" "$tmp/run.vyn" 2>&1) || say "$f: vyn failed: $out"
  [ -z "$out" ] || say "$f: vyn said: $out"
  out=$(pyz unpack "$src")
  [ -z "$out" ] || say "$f: $out"
  for fmt in zlib deflate gzip; do
    cmp -s "$src" "$src.back.$fmt" || say "$f: vyn did not read zlib's $fmt"
    cmp -s "$src" "$src.check.$fmt" || say "$f: zlib read vyn's $fmt differently"
  done
  cmp -s "$src" "$src.tool.back" || say "$f: vyn did not read the gzip tool's file"
  gzip -t <"$src.vyn.gzip" || say "$f: the gzip tool refused vyn's file"
  gzip -dc <"$src.vyn.gzip" | cmp -s - "$src" || say "$f: the gzip tool read vyn's file differently"
done
# The text compresses about as well as zlib's default level does.
vyn_size=$(wc -c <"$tmp/text.vyn.zlib")
zlib_size=$("$PY" -c "import zlib,sys; print(len(zlib.compress(open(sys.argv[1],'rb').read(), 6)))" "$tmp/text")
[ "$vyn_size" -le $((zlib_size * 105 / 100)) ] || say "text: $vyn_size bytes against zlib's $zlib_size"
exit $fail
