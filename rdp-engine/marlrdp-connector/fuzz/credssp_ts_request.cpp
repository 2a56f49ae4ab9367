// The TSRequest decoder and the CredSSP PDU hint over arbitrary bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "marlrdp-connector/credssp/credssp.h"
#include "marlrdp-connector/credssp/ts_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    using marlrdp_connector::credssp::TsRequest;
    auto request = TsRequest::decode(bytes);
    auto hint = marlrdp_connector::credssp::CREDSSP_TS_REQUEST_HINT.find_size(bytes);
    if (hint && *hint && ((*hint)->length < 2 || (*hint)->length > 0xFFFF)) std::abort();
    if (request) {
        // Whatever decodes re-encodes to a message that decodes to the same value.
        const auto encoded = request->encode();
        if (encoded.size() != request->encoded_len()) std::abort();
        auto again = TsRequest::decode(encoded);
        if (!again || !(*again == *request)) std::abort();
        // A canonical message is exactly what the hint delimits.
        const bool canonical = encoded.size() == size && std::equal(encoded.begin(), encoded.end(), data);
        if (canonical && size <= 0xFFFF && (!hint || !*hint || (*hint)->length != size)) std::abort();
    }
    return 0;
}
