// The instruction-set paths of the pixel kernels (wavelet, dequantisation, colour conversion).
//
// Each kernel has a portable scalar form, the reference for every other, and on x86-64 an AVX2
// form taken when the processor has it. Tests cap the paths to compare each with the scalar one.
#pragma once

namespace marlrdp_graphics::simd {

enum class Path { Scalar, Avx2 };

// Whether this processor runs the path.
bool supported(Path path);

// The path the kernels take now: the widest supported one, within the cap.
Path active();

// Caps the paths taken from now on (Avx2: no cap).
void limit(Path widest);

}  // namespace marlrdp_graphics::simd
