/*
 * Runs the shared RLE fuzz body at 8 bits per pixel.
 */
#include "rle_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return rle_fuzz::run(data, size, 8);
}
