/*
 * Turns received fast-path frames into framebuffer changes and a list of UpdateKind items for the
 * caller. process() walks the updates in a frame, decompresses each and joins fragments, which may
 * span several frames; a complete payload goes through process_single_update() to the bitmap,
 * surface, palette or pointer code. The palette, the cached pointers, the hidden flag and the
 * pending fragments live on between calls, so one Processor must see the frames in the order they
 * arrived. Many defects that cost only one picture or pointer are logged and skipped, while other
 * failures are returned as errors.
 */
#include "marlrdp-session/fast_path.h"

#include <algorithm>
#include <string>

#include "marlrdp-core/cursor.h"
#include "marlrdp-core/decode.h"
#include "marlrdp-graphics/rle.h"
#include "marlrdp-pdu/rdp/headers.h"
#include "marlrdp-session/events.h"

namespace marlrdp_session::fast_path {

namespace fp = marlrdp_pdu::fast_path;
namespace sc = marlrdp_pdu::surface_commands;
namespace gp = marlrdp_graphics::pointer;
using marlrdp_core::ReadCursor;
using marlrdp_core::WriteBuf;

namespace {

// Bitmap, the pointer updates: the updates whose truncation is skipped instead of ending the session.
constexpr std::uint32_t VISUAL_UPDATE_CODES = 0x1F62;
// Bit n of the mask stands for update code n. Code 9 shifts 0x1F62 down to 0xF, whose lowest bit
// is set, so it is visual; code 4 gives 0x1F6, whose lowest bit is clear. The test against 16
// comes first because a shift of 32 or more would be undefined.
bool is_visual(std::uint8_t code) { return code < 16 && ((VISUAL_UPDATE_CODES >> code) & 1u) != 0; }

std::string_view pointer_error_name(const gp::PointerError& e) {
    switch (e.kind) {
        case gp::PointerError::Kind::InvalidXorMaskSize:
            return "InvalidXorMaskSize";
        case gp::PointerError::Kind::InvalidAndMaskSize:
            return "InvalidAndMaskSize";
        case gp::PointerError::Kind::NotSupportedBpp:
            return "NotSupportedBpp";
        case gp::PointerError::Kind::Pdu:
            return "Pdu";
        case gp::PointerError::Kind::TooLarge:
            return "TooLarge";
    }
    return "Pdu";
}

// Image operations return no rectangle when nothing needs redrawing; this keeps such results out
// of the item list.
void report(std::vector<UpdateKind>& items, const std::optional<InclusiveRectangle>& r) {
    if (r) items.push_back({UpdateKind::UpdatedArea{*r}});
}

// The warning of a truncated visual update that is skipped instead of ending the session.
void warn_truncated(std::string_view what, std::uint8_t code, std::size_t payload,
                    const marlrdp_core::error::NotEnoughBytes& missing) {
    MARLRDP_WARN("Ignoring truncated Fast-Path " + std::string(what) + ": code " + std::to_string(code) + ", payload " +
                 std::to_string(payload) + " bytes, received " + std::to_string(missing.received) + ", expected " +
                 std::to_string(missing.expected));
}

// The depths draw_raw takes.
bool is_raw_depth(unsigned bpp) { return bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32; }

// The depth of the pixels an RLE bitmap decompresses to.
unsigned rle_depth(marlrdp_graphics::rle::RlePixelFormat format) {
    using F = marlrdp_graphics::rle::RlePixelFormat;
    // There is no default case, so a compiler can warn when a format is added; the return after
    // the switch serves only values outside the enum.
    switch (format) {
        case F::Rgb24:
            return 24;
        case F::Rgb16:
            return 16;
        case F::Rgb15:
            return 15;
        case F::Rgb8:
            return 8;
    }
    return 24;
}

// The drawn rectangle; nothing, after a warning, for a source whose length does not fit its
// rectangle (the server's mistake costs that bitmap only). Any other error is passed on.
SessionResult<std::optional<InclusiveRectangle>> unless_invalid_length(SessionResult<InclusiveRectangle> drawn,
                                                                       std::string_view what) {
    if (drawn) return std::optional<InclusiveRectangle>{*drawn};
    // Only this error kind is turned into an empty success. The callers then go on with the next
    // bitmap, while any other error still reaches them as a failure.
    if (drawn.error().kind().kind == SessionErrorKind::Case::InvalidBitmapSourceLength) {
        MARLRDP_WARN("Ignoring " + std::string(what) + " with an invalid source length");
        return std::optional<InclusiveRectangle>{};
    }
    return std::unexpected(std::move(drawn).error());
}

}  // namespace

// Copies the settings into a default-constructed Processor. A newly built one therefore starts
// without the palette, cached pointers or pending fragments of an earlier one.
Processor ProcessorBuilder::build() const {
    Processor p;
    p.share_id_ = share_id;
    p.io_channel_id_ = io_channel_id;
    p.user_channel_id_ = user_channel_id;
    p.server_pointer_ = enable_server_pointer;
    p.software_pointer_ = pointer_software_rendering;
    p.remotefx_codec_id_ = remotefx_codec_id;
    p.max_fragmented_update_size_ = max_fragmented_update_size;
    p.pointer_cache_size_ = pointer_cache_size;
    return p;
}

// --- reassembly ----------------------------------------------------------------------------------

void Processor::CompleteData::check_data_is_empty() {
    // Called when a Single or First update arrives. Either one means the pending sequence will not
    // be finished, so its bytes are dropped with a warning instead of being mixed with the new
    // data.
    if (buffer) {
        MARLRDP_WARN("Skipping pending Fast-Path Update internal multiple elements data");
        buffer.reset();
    }
}

void Processor::CompleteData::discard() {
    // Used after a truncated visual PDU: the rest of the frame is lost, so a sequence begun
    // earlier can no longer be trusted to be complete.
    if (buffer) {
        MARLRDP_WARN("Discarding pending Fast-Path update after malformed visual data");
        buffer.reset();
    }
}

SessionResult<void> Processor::append_data(std::span<const std::uint8_t> data, const FragmentMetadata& metadata) {
    auto& cd = complete_data_;
    // An engaged buffer, even one of zero bytes, marks an active sequence. Next and Last need a
    // First before them.
    if (!cd.buffer) {
        return std::unexpected(
            session_reason("FastPath", "received a non-initial fragment without an active fragment sequence"));
    }
    // Only these two fields must match the First fragment. The fragmentation value differs by
    // nature between the pieces, and each piece has already been decompressed with its own flags.
    if (metadata.update_code != cd.metadata.update_code || metadata.compression_used != cd.metadata.compression_used) {
        return std::unexpected(session_reason("FastPath", "inconsistent fragmented update metadata"));
    }
    // Comparing with the room left avoids adding two sizes that could overflow. With a limit of
    // 1000 and 900 bytes held, 100 more are accepted and 101 are refused. The subtraction does not
    // wrap because the First fragment is checked against the same limit, so the buffer never holds
    // more than it.
    if (data.size() > max_fragmented_update_size_ - cd.buffer->size()) {
        // Dropping the oversized sequence frees its memory and makes later fragments of it fail
        // the active-sequence test.
        cd.buffer.reset();
        return std::unexpected(session_reason("FastPath", "fragmented update exceeds the negotiated size of " +
                                                              std::to_string(max_fragmented_update_size_) + " bytes"));
    }
    cd.buffer->insert(cd.buffer->end(), data.begin(), data.end());
    return {};
}

// --- frames --------------------------------------------------------------------------------------

SessionResult<std::vector<UpdateKind>> Processor::process(image::DecodedImage& image,
                                                          std::span<const std::uint8_t> frame, WriteBuf& output,
                                                          marlrdp_bulk::BulkCompressor* bulk) {
    ReadCursor src(frame);
    MARLRDP_TRY_MAP(const auto header, marlrdp_core::decode_cursor<fp::FastPathHeader>(src), session_decode);
    MARLRDP_TRACE("Received Fast-Path packet, data length " + std::to_string(header.data_length));

    std::vector<UpdateKind> items;
    std::vector<std::uint8_t> decompressed;
    while (!src.is_empty()) {
        // The low four bits of the first byte hold the update code. They are read before decoding
        // because a failed decode returns no PDU to take the code from, and the code decides
        // whether the failure may be skipped.
        const std::uint8_t code = src.peek_u8() & 0x0F;
        auto pdu = marlrdp_core::decode_cursor<fp::FastPathUpdatePdu>(src);
        if (!pdu) {
            const auto* missing = pdu.error().kind().get_if<marlrdp_core::error::NotEnoughBytes>();
            if (missing && is_visual(code)) {
                // After a truncated PDU the start of the next one is unknown, so the rest of the
                // frame is skipped. Updates decoded earlier in this frame stay in `items` and are
                // still returned.
                src.advance(src.remaining());
                complete_data_.discard();
                warn_truncated("visual update PDU", code, frame.size(), *missing);
                items.push_back({UpdateKind::NoChange{}});
                break;
            }
            return std::unexpected(session_decode(std::move(pdu).error()));
        }

        std::span<const std::uint8_t> data = pdu->data;
        // Flags of zero mean that the data was sent as is, so it bypasses the decompressor and
        // also works without one.
        if (pdu->compression_used() && pdu->compression_flags.value_or(0) != 0) {
            if (!bulk) {
                return std::unexpected(
                    session_reason("FastPath", "received compression control flags without a decompressor"));
            }
            // Each fragment is decompressed on its own, before reassembly, and in arrival order,
            // since the decompressor's history depends on the data that went before.
            auto out = bulk->decompress(pdu->data, pdu->compression_byte());
            if (!out) {
                return std::unexpected(SessionError(
                    "FastPath bulk decompression",
                    SessionErrorKind::bulk_decompression(code, pdu->compression_byte(), out.error().to_string())));
            }
            // The decompressor reuses its history for the next call: keep a copy.
            decompressed.assign(out->begin(), out->end());
            MARLRDP_DEBUG("Decompressed Fast-Path update fragment: " + std::to_string(pdu->data.size()) + " -> " +
                          std::to_string(decompressed.size()) + " bytes");
            // `data` now views the local copy, which the next compressed update overwrites. Every
            // branch below therefore uses or copies the bytes within this pass of the loop.
            data = decompressed;
        }

        const FragmentMetadata meta{pdu->compression_used(), pdu->compression_flags.value_or(0),
                                    static_cast<std::uint8_t>(pdu->fragmentation), pdu->compression_type.value_or(255),
                                    code};
        switch (pdu->fragmentation) {
            case fp::Fragmentation::Single: {
                complete_data_.check_data_is_empty();
                MARLRDP_TRY_ASSIGN(auto u, process_single_update(image, pdu->update_code, data, output));
                for (auto& i : u) items.push_back(std::move(i));
                break;
            }
            case fp::Fragmentation::First: {
                complete_data_.check_data_is_empty();
                // The first piece gets the same limit as the whole, which append_data() relies on
                // for its subtraction. A piece of exactly the limit is accepted.
                if (data.size() > max_fragmented_update_size_) {
                    return std::unexpected(
                        session_reason("FastPath", "fragmented update exceeds the negotiated size of " +
                                                       std::to_string(max_fragmented_update_size_) + " bytes"));
                }
                // Copies the bytes, because `data` points into the frame or the decompression
                // buffer and the sequence may end in a later frame.
                complete_data_.buffer.emplace(data.begin(), data.end());
                complete_data_.metadata = meta;
                break;
            }
            case fp::Fragmentation::Next:
                MARLRDP_TRY_VOID(append_data(data, meta));
                break;
            case fp::Fragmentation::Last: {
                MARLRDP_TRY_VOID(append_data(data, meta));
                // Success of append_data() guarantees that the buffer is there. It is moved out
                // and reset before the update is processed, so an error while drawing cannot leave
                // a finished sequence pending.
                std::vector<std::uint8_t> whole = std::move(*complete_data_.buffer);
                complete_data_.buffer.reset();
                // The code comes from the First fragment; append_data() has already checked that
                // this last one carries the same.
                MARLRDP_TRY_ASSIGN(auto u, process_single_update(
                                               image, static_cast<fp::UpdateCode>(complete_data_.metadata.update_code),
                                               whole, output));
                for (auto& i : u) items.push_back(std::move(i));
                break;
            }
        }
    }
    return items;
}

SessionResult<std::vector<UpdateKind>> Processor::process_single_update(image::DecodedImage& image, fp::UpdateCode code,
                                                                        std::span<const std::uint8_t> data,
                                                                        WriteBuf& output) {
    auto update = fp::FastPathUpdate::decode_with_code(code, data);
    const auto c = static_cast<std::uint8_t>(code);
    if (!update) {
        const auto& kind = update.error().kind();
        // An invalid field is ignored for every update code, not just the visual ones: the
        // payload's bounds are known here, so the next update can still be read.
        if (const auto* inv = kind.get_if<marlrdp_core::error::InvalidField>()) {
            MARLRDP_WARN("Ignoring invalid Fast-Path update: " + std::string(inv->field) + ": " +
                         std::string(inv->reason));
            return std::vector<UpdateKind>{{UpdateKind::NoChange{}}};
        }
        // Missing bytes are forgiven only for visual codes. For others, such as surface commands,
        // the error goes up to the caller.
        if (const auto* missing = kind.get_if<marlrdp_core::error::NotEnoughBytes>(); missing && is_visual(c)) {
            warn_truncated("visual update", c, data.size(), *missing);
            return std::vector<UpdateKind>{{UpdateKind::NoChange{}}};
        }
        return std::unexpected(session_decode_in("FastPathUpdate", std::move(update).error()));
    }
    const auto& v = update->value;
    if (const auto* orders = std::get_if<fp::FastPathUpdate::Orders>(&v)) {
        MARLRDP_TRACE("Received Fast-Path Orders update");
        // The orders are copied because the decoded update only views the payload, which may be
        // gone when the caller reads the item.
        return std::vector<UpdateKind>{
            {UpdateKind::OrderBytes{std::vector<std::uint8_t>(orders->bytes.begin(), orders->bytes.end())}}};
    }
    if (const auto* bitmap = std::get_if<fp::FastPathUpdate::Bitmap>(&v)) {
        MARLRDP_TRACE("Received bitmap update");
        return process_bitmap_update(image, bitmap->data);
    }
    if (const auto* pal = std::get_if<fp::FastPathUpdate::Palette>(&v)) {
        MARLRDP_TRACE("Received palette update");
        // Redraws nothing and yields no item. The new colours apply to 8 bpp bitmaps and to
        // palette-based pointers decoded from now on.
        palette_.process_update(pal->bytes);
        return std::vector<UpdateKind>{};
    }
    if (const auto* cmds = std::get_if<fp::FastPathUpdate::SurfaceCommands>(&v)) {
        MARLRDP_TRACE("Received Surface Commands: " + std::to_string(cmds->commands.size()) + " pieces");
        MARLRDP_TRY_ASSIGN(auto area, process_surface_commands(image, cmds->commands, output));
        return std::vector<UpdateKind>{std::move(area)};
    }
    return process_pointer_update(image, *update);
}

// --- bitmaps -------------------------------------------------------------------------------------

SessionResult<std::vector<UpdateKind>> Processor::process_bitmap_update(
    image::DecodedImage& image, const marlrdp_pdu::bitmap::BitmapUpdateData& update) {
    namespace rle = marlrdp_graphics::rle;
    std::optional<InclusiveRectangle> area;
    // Later checks compare inclusive edges with these sizes: on a width of 1920 the last valid
    // right edge is 1919, and a bitmap may be up to 1983 pixels wide. The height has no such
    // allowance and must match the rectangle exactly.
    const std::uint16_t W = image.width(), H = image.height();
    for (const auto& bd : update.rectangles) {
        const auto& r = bd.rectangle;
        MARLRDP_TRACE("Bitmap rectangle " + r.debug_string());
        // A bitmap is at most a 64-pixel tile wider than the framebuffer (a tile cut at its right
        // edge): the decoders size their buffers by the bitmap, not by the destination.
        const bool valid = r.right >= r.left && r.bottom >= r.top && r.left < W && r.top < H && r.right < W &&
                           r.bottom < H && bd.width >= static_cast<std::uint16_t>(r.right - r.left + 1) &&
                           std::size_t{bd.width} < std::size_t{W} + 64 &&
                           bd.height == static_cast<std::uint16_t>(r.bottom - r.top + 1);
        if (!valid) {
            MARLRDP_WARN("Ignoring bitmap update with an invalid declared destination");
            continue;
        }
        // Only a starting value: each path below either assigns the drawing result or continues
        // with the next bitmap.
        SessionResult<InclusiveRectangle> drawn = InclusiveRectangle{};
        // Clearing also matters for the raw path, which appends its rows. The buffer belongs to
        // the processor, so its capacity can be reused from one bitmap to the next.
        scratch_.clear();
        if (bd.is_compressed()) {
            if (bd.bits_per_pixel == 32) {
                MARLRDP_DEBUG("32 bpp compressed RDP6_BITMAP_STREAM");
                // Straight from the planes into the framebuffer's rows.
                auto planes = planar_.decode_planes(bd.bitmap_data, bd.width, bd.height);
                if (!planes) {
                    MARLRDP_WARN("Invalid RDP6_BITMAP_STREAM: " + planes.error().to_string());
                    continue;
                }
                drawn = image.apply_planar(*planes, r, true);
            } else {
                MARLRDP_DEBUG("Non-32 bpp compressed RLE_BITMAP_STREAM: " + std::to_string(bd.bits_per_pixel));
                auto fmt = rle::decompress(bd.bitmap_data, scratch_, bd.width, bd.height, bd.bits_per_pixel);
                if (!fmt) {
                    MARLRDP_WARN("Invalid RLE-compressed bitmap: " + fmt.error().to_string());
                    continue;
                }
                // The depth comes from the format the decompressor reports rather than from the
                // header. The bitmap width is passed along with the rectangle because the rows may
                // be wider than the area drawn.
                drawn = draw_raw(image, rle_depth(*fmt), scratch_, r, bd.width);
            }
        } else {
            MARLRDP_TRACE("Uncompressed raw bitmap");
            const unsigned bpp = bd.bits_per_pixel;
            if (!is_raw_depth(bpp)) {
                MARLRDP_WARN("Unsupported uncompressed bitmap depth: " + std::to_string(bpp) + " bpp");
                continue;
            }
            // Whole bytes per pixel: 15 bpp rounds up to 2. A 24 bpp row of 5 pixels has 15 bytes
            // and is padded to a stride of 16, since raw rows are aligned to 4 bytes.
            const std::size_t row_len = std::size_t{(bpp + 7) / 8} * bd.width;
            const std::size_t stride = (row_len + 3) & ~std::size_t{3};
            std::span<const std::uint8_t> src = bd.bitmap_data;
            if (row_len != stride) {
                // Counts only the complete rows present, so a short payload is never read past its
                // end. The result is then shorter than the rectangle needs, which is left to the
                // length check of the drawing call.
                const std::size_t rows = std::min<std::size_t>(bd.height, src.size() / stride);
                for (std::size_t i = 0; i < rows; ++i) {
                    auto row = src.subspan(i * stride, row_len);
                    scratch_.insert(scratch_.end(), row.begin(), row.end());
                }
                src = scratch_;
            }
            drawn = draw_raw(image, bpp, src, r, bd.width);
        }
        // An invalid length costs just this bitmap. Any other error ends the whole update,
        // although bitmaps drawn before it remain in the framebuffer.
        MARLRDP_TRY_ASSIGN(const auto rect, unless_invalid_length(std::move(drawn), "bitmap update"));
        if (!rect) continue;
        area = area ? area->union_with(*rect) : *rect;
    }
    if (area) return std::vector<UpdateKind>{{UpdateKind::UpdatedArea{*area}}};
    // Reached when there were no rectangles or all were skipped; the caller still gets one item.
    return std::vector<UpdateKind>{{UpdateKind::NoChange{}}};
}

SessionResult<InclusiveRectangle> Processor::draw_raw(image::DecodedImage& image, unsigned bpp,
                                                      std::span<const std::uint8_t> bytes,
                                                      const InclusiveRectangle& rect, std::uint16_t width) {
    // Both bitmap paths check or derive the depth before coming here, so the default case stands
    // for 32 bpp. Only 8 bpp needs the palette; the other depths carry their colours in the
    // pixels.
    switch (bpp) {
        case 8:
            return image.apply_rgb8_with_palette(bytes, rect, palette_, width);
        case 15:
            return image.apply_rgb15_bitmap(bytes, rect, width);
        case 16:
            return image.apply_rgb16_bitmap(bytes, rect, width);
        case 24:
            return image.apply_bgr24_bitmap(bytes, rect, width);
        default:
            return image.apply_rgb32_bitmap(bytes, image::PixelFormat::BgrX32, rect, width);
    }
}

// --- surface commands ----------------------------------------------------------------------------

SessionResult<UpdateKind> Processor::process_surface_commands(image::DecodedImage& image,
                                                              const std::vector<sc::SurfaceCommand>& commands,
                                                              WriteBuf& output) {
    std::optional<InclusiveRectangle> area;
    // The first rectangle starts the area and later ones widen it, so the whole batch is reported
    // as one region.
    auto unite = [&area](const InclusiveRectangle& r) { area = area ? area->union_with(r) : r; };
    for (const auto& command : commands) {
        const sc::SurfaceBitsPdu* bits = nullptr;
        if (const auto* s = command.get_if<sc::SurfaceCommand::SetSurfaceBits>()) bits = &s->pdu;
        if (const auto* s = command.get_if<sc::SurfaceCommand::StreamSurfaceBits>()) bits = &s->pdu;
        if (const auto* m = command.get_if<sc::SurfaceCommand::FrameMarker>()) {
            // A marker without an id is acknowledged as frame 0.
            const std::uint32_t id = m->pdu.frame_id.value_or(0);
            MARLRDP_TRACE("Frame marker: action " + std::to_string(static_cast<unsigned>(m->pdu.frame_action)) +
                          " with ID #" + std::to_string(id));
            // Only the end of a frame is acknowledged. The reply goes into `output` rather than
            // the item list, and it is encoded after the commands before it have been drawn.
            if (m->pdu.frame_action == sc::FrameAction::End) {
                namespace h = marlrdp_pdu::rdp::headers;
                MARLRDP_TRY_MAP_VOID(
                    h::encode_share_data(user_channel_id_, io_channel_id_, share_id_,
                                         h::ShareDataPdu{h::ShareDataPdu::FrameAcknowledge{{id}}}, output),
                    session_encode);
            }
            continue;
        }
        if (!bits) continue;
        const auto& d = bits->destination;
        // The destination's right and bottom edges are exclusive, while drawing takes inclusive
        // ones: left 0 and right 64 become columns 0 to 63, and the source width further down is
        // 64.
        const InclusiveRectangle dest{d.left, d.top, static_cast<std::uint16_t>(d.right - 1),
                                      static_cast<std::uint16_t>(d.bottom - 1)};
        const auto& ext = bits->extended_bitmap_data;
        MARLRDP_TRACE("Surface bits with codec " + std::to_string(ext.codec_id));
        // The RemoteFX id is a setting of this processor, so it is compared at run time and ahead
        // of the fixed ids. Without one, such data falls through to the checks below.
        if (remotefx_codec_id_ && ext.codec_id == *remotefx_codec_id_) {
            ReadCursor cur(ext.data);
            // One command can carry several RemoteFX frames back to back. Each decode must advance
            // the cursor, or the loop would not end, and the overrun check stops it if a decode
            // ran beyond the data.
            while (!cur.is_empty()) {
                MARLRDP_TRY_ASSIGN(const auto frame, rfx_.decode(image, dest, cur));
                MARLRDP_TRY_MAP_VOID(marlrdp_core::ensure_no_overrun("RemoteFX surface bits", cur), session_decode);
                unite(frame.second);
            }
            continue;
        }
        if (ext.codec_id == 0) {
            if (!is_raw_depth(ext.bpp)) {
                MARLRDP_WARN("Unsupported surface CODEC_ID_NONE bpp: " + std::to_string(ext.bpp));
                continue;
            }
            const auto src_width = static_cast<std::uint16_t>(d.right - d.left);
            MARLRDP_TRY_ASSIGN(
                const auto rect,
                unless_invalid_length(draw_raw(image, ext.bpp, ext.data, dest, src_width), "surface bitmap"));
            if (rect) unite(*rect);
            continue;
        }
        if (ext.codec_id == 10 || ext.codec_id == 11) {
            MARLRDP_WARN("Unsupported codec ID: " + std::to_string(ext.codec_id));
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        // Writes the id in hexadecimal without a leading zero: 26 gives "1a" and 5 gives "5".
        std::string id;
        if (ext.codec_id >= 16) id += hex[ext.codec_id >> 4];
        id += hex[ext.codec_id & 0xF];
        return std::unexpected(session_reason("Fast-Path", "unexpected codec ID: " + id));
    }
    // When nothing was drawn, for example with markers only, the item carries a default rectangle,
    // not a NoChange.
    return UpdateKind{UpdateKind::UpdatedArea{area.value_or(InclusiveRectangle{})}};
}

// --- pointers ------------------------------------------------------------------------------------

void Processor::fallback_after_pointer_decode_failure(image::DecodedImage& image, std::vector<UpdateKind>& items,
                                                      std::size_t cache_index, std::string_view error_name) {
    MARLRDP_WARN("Ignoring unsupported pointer update: " + std::string(error_name));
    // The old shape in this slot goes too. A later cached-pointer update for the index then finds
    // nothing instead of bringing back a shape the server meant to replace.
    cached_pointers_.erase(cache_index);
    if (software_pointer_ && !pointer_hidden_) {
        pointer_hidden_ = true;
        report(items, image.hide_pointer());
    }
    items.push_back({UpdateKind::DefaultPointer{}});
}

void Processor::store_shape(image::DecodedImage& image, std::vector<UpdateKind>& items, std::size_t cache_index,
                            SharedPointer shape) {
    // The cache keeps its own shared reference before `shape` is moved on, so the cache and the
    // user of the pointer share one decoded image.
    cached_pointers_[cache_index] = shape;
    if (software_pointer_) {
        report(items, image.update_pointer(std::move(shape)));
    } else {
        items.push_back({UpdateKind::PointerShape{std::move(shape)}});
    }
}

SessionResult<std::vector<UpdateKind>> Processor::process_pointer_update(image::DecodedImage& image,
                                                                         const PointerUpdate& update) {
    std::vector<UpdateKind> items;
    // With server pointers disabled the update is consumed without touching the cache or the
    // image.
    if (!server_pointer_) return items;
    // The target selects how the shape is decoded: for drawing into the framebuffer or for a
    // cursor shown by the client.
    const auto target = software_pointer_ ? gp::PointerTarget::Framebuffer : gp::PointerTarget::NativeCursor;
    const auto& v = update.value;

    auto hide = [&] {
        // The flag makes repeated hide or default updates harmless: the drawn pointer is removed,
        // and its area reported, just once.
        if (software_pointer_ && !pointer_hidden_) {
            pointer_hidden_ = true;
            report(items, image.hide_pointer());
        }
    };
    auto set_shape = [&](std::size_t index, const gp::DecodedPointer::Result& decoded) {
        // Valid indexes run from 0 to the cache size minus one: with a size of 25, index 24 is
        // stored and 25 falls back to the default pointer. This also bounds how many shapes the
        // map can hold.
        if (index >= pointer_cache_size_) {
            MARLRDP_WARN("Ignoring pointer update with cache index " + std::to_string(index) +
                         " beyond the cache size " + std::to_string(pointer_cache_size_));
            fallback_after_pointer_decode_failure(image, items, index, "cache index out of range");
            return;
        }
        if (!decoded) {
            fallback_after_pointer_decode_failure(image, items, index, pointer_error_name(decoded.error()));
            return;
        }
        store_shape(image, items, index, std::make_shared<const gp::DecodedPointer>(std::move(*decoded)));
    };

    if (std::get_if<fp::FastPathUpdate::PointerHidden>(&v)) {
        items.push_back({UpdateKind::HiddenPointer{}});
        hide();
    } else if (std::get_if<fp::FastPathUpdate::PointerDefault>(&v)) {
        items.push_back({UpdateKind::DefaultPointer{}});
        hide();
    } else if (const auto* pos = std::get_if<fp::FastPathUpdate::PointerPosition>(&v)) {
        // A pointer drawn into the framebuffer is moved there and yields a changed area; otherwise
        // the caller receives the coordinates.
        if (software_pointer_ && !pointer_hidden_) {
            report(items, image.move_pointer(pos->position.x, pos->position.y));
        } else {
            items.push_back({UpdateKind::PointerMoved{pos->position.x, pos->position.y}});
        }
    } else if (const auto* color = std::get_if<fp::FastPathUpdate::ColorPointer>(&v)) {
        set_shape(color->attribute.cache_index,
                  gp::DecodedPointer::decode_color_pointer_attribute(color->attribute, target));
    } else if (const auto* np = std::get_if<fp::FastPathUpdate::NewPointer>(&v)) {
        set_shape(np->attribute.color_pointer.cache_index,
                  gp::DecodedPointer::decode_pointer_attribute_with_palette(np->attribute, target, palette_.entries()));
    } else if (const auto* lp = std::get_if<fp::FastPathUpdate::LargePointer>(&v)) {
        set_shape(lp->attribute.cache_index, gp::DecodedPointer::decode_large_pointer_attribute_with_palette(
                                                 lp->attribute, target, palette_.entries()));
    } else if (const auto* cached = std::get_if<fp::FastPathUpdate::CachedPointer>(&v)) {
        auto it = cached_pointers_.find(cached->cache_index);
        // An unknown index changes nothing: the current pointer stays as it is and no item is
        // returned.
        if (it == cached_pointers_.end()) {
            MARLRDP_WARN("Cached pointer not found " + std::to_string(cached->cache_index));
            return items;
        }
        items.push_back({UpdateKind::HiddenPointer{}});
        pointer_hidden_ = false;
        if (software_pointer_) {
            // No rectangle here means that the update itself changed no area, yet the pointer may
            // still be hidden from before. In that case it is shown explicitly and that area is
            // reported.
            auto r = image.update_pointer(it->second);
            if (r) {
                report(items, r);
            } else if (!image.is_pointer_shown()) {
                report(items, image.show_pointer());
            }
        } else {
            items.push_back({UpdateKind::PointerShape{it->second}});
        }
    }
    return items;
}

}  // namespace marlrdp_session::fast_path
