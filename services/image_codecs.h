// The image entries of system/codecs: png, jpeg, bmp, gif and tiff. The
// library file codecs-image.vyn makes the five objects; the step registered
// here fills their encode and decode fields with routines right after that
// file has run. Every decode accepts any of the five formats (the bytes
// tell which); each encode writes its own.
#pragma once

namespace vyn::image_codecs {

// Registers the library step; runs once at start-up.
void init();

}  // namespace vyn::image_codecs
