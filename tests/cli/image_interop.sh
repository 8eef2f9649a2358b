#!/bin/sh
# image! values load from and save to PNG, JPEG, GIF, BMP and TIFF files
# through system/codecs, checked against ImageMagick's convert on both
# sides, pixel by pixel (JPEG within a small tolerance).
vyn="$1"
command -v convert >/dev/null || { echo "FAIL: ImageMagick's convert is not installed"; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vynimg.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0

# The picture, 3 x 2, as R G B A: alphas 255, 128, 0 and 64 among them.
rgba=0A141EFFC864328000FF0000112233FFFFFFFFFF01020340
rgb=0A141EC8643200FF00112233FFFFFF010203
alpha=007FFF0000BF
bytes() { printf '%s' "$1" | basenc --base16 -d; }
{ printf 'P7\nWIDTH 3\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'; bytes $rgba; } >src.pam
{ printf 'P6\n3 2\n255\n'; bytes $rgb; } >src.ppm
for f in png bmp tif gif; do convert src.pam "in.$f" || fail=1; done
convert src.ppm -compress RLE -type palette in8.bmp || fail=1
# JPEG halves the resolution of colour: two flat 8 x 8 blocks keep it exact enough.
convert -size 8x8 xc:'#0A141E' -size 8x8 xc:'#C86432' +append -quality 95 in.jpg || fail=1
row=$(for i in 1 2 3 4 5 6 7 8; do printf 0A141E; done; for i in 1 2 3 4 5 6 7 8; do printf C86432; done)
blocks=$(for i in 1 2 3 4 5 6 7 8; do printf %s "$row"; done)

# Within a tolerance, byte by byte: close HEX1 HEX2 TOLERANCE
close() {
  [ ${#1} -eq ${#2} ] || return 1
  a=$1 b=$2
  while [ -n "$a" ]; do
    d=$(( 0x$(printf %.2s "$a") - 0x$(printf %.2s "$b") ))
    [ $d -le $3 ] && [ $d -ge -$3 ] || return 1
    a=${a#??} b=${b#??}
  done
}

# Loading: every codec's decode reads every format; the channels as hex.
cat >load.vyn <<'VYN'
Vyn []
foreach [file codec] [%in.png png %in.bmp bmp %in.tif tiff %in.gif gif %in8.bmp png %in.jpg jpeg] [
    img: do reduce [to path! reduce ['system 'codecs codec 'decode] file]
    print [file img/size enbase/base img/rgb 16 enbase/base img/alpha 16]
]
VYN
"$vyn" load.vyn >load.out 2>&1 || { echo "FAIL: loading"; cat load.out; fail=1; }
expect() {
  grep -qx "$1" load.out || { echo "FAIL: expected line: $1"; grep "^${1%% *} " load.out; fail=1; }
}
expect "in.png 3x2 $rgb $alpha"
expect "in.bmp 3x2 $rgb $alpha"
expect "in.tif 3x2 $rgb $alpha"
expect "in8.bmp 3x2 $rgb 000000000000"
# GIF has one transparent index: convert cuts alpha below one half.
gif_line=$(grep '^in.gif ' load.out)
case "$gif_line" in
  "in.gif 3x2 0A141EC86432"??????"112233FFFFFF"??????" 0000FF0000FF") ;;
  *) echo "FAIL: GIF loaded as: $gif_line"; fail=1 ;;
esac
set -- $(grep '^in.jpg ' load.out)
[ "$2" = 16x8 ] && close "$3" "$blocks" 6 || { echo "FAIL: JPEG loaded as $*"; fail=1; }

# Saving: each codec's encode, read back by convert as raw RGBA.
cat >save.vyn <<VYN
Vyn []
img: make image! [3x2 #{$rgb} #{$alpha}]
foreach codec [png bmp tiff gif] [
    print [codec enbase do reduce [to path! reduce ['system 'codecs codec 'encode] img none]]
]
print ["jpeg" enbase system/codecs/jpeg/encode make image! [16x8 #{$blocks}] none]
VYN
"$vyn" save.vyn >save.out 2>&1 || { echo "FAIL: saving"; cat save.out; fail=1; }
while read -r codec data; do
  printf '%s' "$data" | base64 -d >"out.$codec" || { echo "FAIL: $codec: not base 64"; fail=1; }
done <save.out
raw() { convert "$1" -depth 8 "$2:-" | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F; }
for codec in png bmp tiff; do
  got=$(raw "out.$codec" rgba)
  [ "$got" = "$rgba" ] || { echo "FAIL: $codec saved as $got, expected $rgba"; fail=1; }
done
got=$(raw out.gif rgba)
case "$got" in
  0A141EFFC86432FF??????00112233FFFFFFFFFF??????00) ;;
  *) echo "FAIL: GIF saved as $got"; fail=1 ;;
esac
[ "$(identify -format '%m %wx%h' out.jpeg)" = "JPEG 16x8" ] || { echo "FAIL: not a 16x8 JPEG"; fail=1; }
got=$(raw out.jpeg rgb)
close "$got" "$blocks" 6 || { echo "FAIL: JPEG saved as $got"; fail=1; }
exit $fail
