// A byte stream for tests: hands out scripted chunks (or errors) read by read, records writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <variant>
#include <vector>

#include "marlrdp-blocking/io_error.h"

namespace test_support {

// Copies share one Shared through the pointer, so a test can keep a copy, hand another to the code
// under test, and still push chunks or inspect `written` and `reads` afterwards.
class ScriptedStream {
public:
    using Item = std::variant<std::vector<std::uint8_t>, marlrdp_blocking::IoError>;

    struct Shared {
        std::deque<Item> script;  // once empty, reads return 0 (closed)
        std::vector<std::uint8_t> written;
        std::size_t reads = 0;
    };

    ScriptedStream() : shared_(std::make_shared<Shared>()) {}
    Shared& shared() const { return *shared_; }

    void push(std::vector<std::uint8_t> bytes) { shared_->script.emplace_back(std::move(bytes)); }
    void push_error(marlrdp_blocking::IoError e) { shared_->script.emplace_back(std::move(e)); }

    marlrdp_blocking::IoResult<std::size_t> read(std::span<std::uint8_t> out) {
        ++shared_->reads;
        if (shared_->script.empty()) return std::size_t{0};
        auto& item = shared_->script.front();
        if (auto* e = std::get_if<marlrdp_blocking::IoError>(&item)) {
            // The error is copied out first because `e` points into the front element, which
            // pop_front destroys.
            auto err = *e;
            shared_->script.pop_front();
            return std::unexpected(err);
        }
        auto& bytes = std::get<std::vector<std::uint8_t>>(item);
        const std::size_t n = std::min(out.size(), bytes.size());
        std::copy_n(bytes.begin(), n, out.begin());
        // What did not fit stays at the front for the next read: a 10-byte chunk read through a
        // 4-byte buffer comes out as 4, 4 and 2 bytes. A pushed empty chunk gives one read of 0,
        // which looks like a close.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (bytes.empty()) shared_->script.pop_front();
        return n;
    }
    marlrdp_blocking::IoResult<void> write_all(std::span<const std::uint8_t> bytes) {
        shared_->written.insert(shared_->written.end(), bytes.begin(), bytes.end());
        return {};
    }

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace test_support
