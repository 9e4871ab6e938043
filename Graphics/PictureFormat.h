// The picture formats the library reads, told by their first bytes alone: a file's name or the
// loader library's own guessing never choose the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// The image loader's name of the format, or null when the bytes start none of PNG, JPEG, BMP, GIF,
// TIFF or ICO.
const char* PictureLoaderName(const uint8_t* data, size_t size);

// False for a PNG whose chunks end before its end chunk (a file cut short): the image loader would
// hand out such a picture with its missing rows made up. False for a BMP whose info header or
// pixel start lies past the end of the bytes. Other formats: true.
bool PictureIsComplete(const char* loader, const uint8_t* data, size_t size);
