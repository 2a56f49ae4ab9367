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

// Whether this processor has AVX2, whatever the cap (for kernels that keep their own switch).
bool has_avx2();
// Whether this processor has BMI, BMI2 and LZCNT (variable shifts in any register and a
// one-instruction leading-zero count), for the entropy decoders' bit-reading loops.
bool has_bmi2_lzcnt();

}  // namespace marlrdp_graphics::simd
