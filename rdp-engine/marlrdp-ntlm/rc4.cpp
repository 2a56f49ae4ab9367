/*
 * The constructor runs the RC4 key schedule, and apply then XORs key stream bytes into the data,
 * so encrypting and decrypting are the same operation. The permutation and both indices carry over
 * between calls, so the two ends must process the same bytes in the same order.
 */
#include "marlrdp-ntlm/rc4.h"

#include <utility>

#include "marlrdp-ntlm/crypto.h"

namespace marlrdp_ntlm {

Rc4::Rc4(std::span<const std::uint8_t> key) {
    static const std::uint8_t zero = 0;
    // The key schedule takes k % key.size(), which would divide by zero for an empty key.
    if (key.empty()) key = std::span<const std::uint8_t>(&zero, 1);
    for (std::size_t k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
    std::uint8_t j = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
        std::swap(s_[k], s_[j]);
    }
}

// The source's state is wiped, so it must not be used as a cipher again until assigned to.
Rc4::Rc4(Rc4&& other) noexcept : s_(other.s_), i_(other.i_), j_(other.j_) { other.wipe(); }

Rc4& Rc4::operator=(Rc4&& other) noexcept {
    if (this != &other) {
        s_ = other.s_;
        i_ = other.i_;
        j_ = other.j_;
        other.wipe();
    }
    return *this;
}

Rc4::~Rc4() { wipe(); }

void Rc4::wipe() {
    crypto::cleanse(s_.data(), s_.size());
    i_ = 0;
    j_ = 0;
}

void Rc4::apply(std::span<std::uint8_t> data) {
    for (auto& b : data) {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        b ^= s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
    }
}

std::vector<std::uint8_t> Rc4::process(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    apply(out);
    return out;
}

}  // namespace marlrdp_ntlm
