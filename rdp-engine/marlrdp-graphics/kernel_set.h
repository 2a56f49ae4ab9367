// Which per-block kernels the progressive RemoteFX decoder runs. Tests force each in turn; decoding
// gives the same results with every one.
#pragma once

#include <cstdint>

namespace marlrdp_graphics {

enum class KernelSet : std::uint8_t {
    Portable,  // plain loops
    Baseline,  // SSE2 on x86-64
    Widest,    // AVX2 where the processor has it, else as Baseline
};

}  // namespace marlrdp_graphics
