// The format-data payloads decoded straight from the input: file list, palette, metafile. A file
// list that decodes must encode to 4 + 592 bytes per file unless a name is too long to write.
#include <cstdint>
#include <cstdlib>

#include "marlrdp-cliprdr/format_data.h"
#include "marlrdp-core/encode.h"

using namespace marlrdp_cliprdr::pdu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        marlrdp_core::ReadCursor src(data, size);
        if (auto list = PackedFileList::decode(src)) {
            if (auto bytes = marlrdp_core::encode_vec(*list)) {
                if (bytes->size() != 4 + FileDescriptor::kSize * list->files.size()) std::abort();
            }
        }
    }
    {
        marlrdp_core::ReadCursor src(data, size);
        auto palette = ClipboardPalette::decode(src);
        if (!palette || palette->entries.size() != size / 4) std::abort();
    }
    {
        marlrdp_core::ReadCursor src(data, size);
        if (auto meta = PackedMetafile::decode(src)) {
            if (meta->data.size() + 12 != size) std::abort();
        }
    }
    return 0;
}
