// The instruction-set paths of the graphics kernels (wavelets, dequantisation, colour conversion,
// the progressive decoder's per-band loops and the entropy decoders' bit reading).
//
// Each kernel has a portable form, the reference for every other, and on x86-64 an SSE2 form, an
// AVX2 form or one using BMI, BMI2 and LZCNT, each taken when the processor has it. A kernel
// without a form for a path takes the next narrower one it has. Tests, benchmarks and fuzz targets
// cap the paths to compare each with the portable one.
#pragma once

namespace marlrdp_graphics::simd {

// In order of width: a cap at one path allows it and every narrower one.
enum class Path {
    Scalar,  // plain loops, no processor extensions
    Sse2,    // 128-bit vectors, the x86-64 baseline
    Avx2,    // 256-bit vectors and the bit-manipulation instructions: every extension the processor has
};

// Whether this processor runs the path.
bool supported(Path path);

// The path the kernels take now: the widest supported one, within the cap.
Path active();

// Caps the paths taken from now on (Avx2: no cap).
void limit(Path widest);

// Whether the entropy decoders' bit-reading loops take BMI, BMI2 and LZCNT now (variable shifts in
// any register and a one-instruction leading-zero count): the processor has them and the paths are
// not capped.
bool bit_manipulation();

}  // namespace marlrdp_graphics::simd
