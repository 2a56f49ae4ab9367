// RC4, the stream cipher of NTLM key exchange and sealing. The state is wiped on destruction.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace marlrdp_ntlm {

class Rc4 {
public:
    // The key must not be empty (an empty key is treated as one zero byte).
    explicit Rc4(std::span<const std::uint8_t> key);
    Rc4(const Rc4&) = delete;
    Rc4& operator=(const Rc4&) = delete;
    Rc4(Rc4&& other) noexcept;
    Rc4& operator=(Rc4&& other) noexcept;
    ~Rc4();

    // Encrypts or decrypts in place, continuing the key stream.
    void apply(std::span<std::uint8_t> data);
    std::vector<std::uint8_t> process(std::span<const std::uint8_t> data);

private:
    void wipe();
    std::array<std::uint8_t, 256> s_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

}  // namespace marlrdp_ntlm
