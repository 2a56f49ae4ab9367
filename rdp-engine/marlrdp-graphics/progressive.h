// Progressive RemoteFX (MS-RDPEGFX RFX_PROGRESSIVE): per-surface tile state refined by quality
// passes, and the encoding half of one tile component.
//
// The codec keeps its own scale: component quantization is relative to a neutral value of 6 and the
// colour conversion uses its own YCbCr constants (Y, Cb, Cr around 0, in pixel units). Tiles are
// 64 x 64; a component holds 4096 coefficients in the RemoteFX subband layout (dwt.h) or, for
// regions flagged reduce-extrapolate, the layout of dwt_extrapolate.h. Ten-value quantities are
// numbered in wire order (LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "marlrdp-core/error.h"
#include "marlrdp-error/result.h"
#include "marlrdp-graphics/rlgr.h"
#include "marlrdp-graphics/srl.h"
#include "marlrdp-pdu/codecs/progressive.h"
#include "marlrdp-pdu/geometry.h"

namespace marlrdp_graphics::progressive {

inline constexpr std::size_t COEFFICIENTS_PER_COMPONENT = 4096;
inline constexpr std::uint32_t SURFACE_AXIS_CAP = 32768;
inline constexpr std::size_t CLIPPING_WORK_LIMIT = 0x100000;
// Tiles one call may return (64 MiB of pixels); more is reported as exceeding the work limit.
inline constexpr std::size_t MAX_TILES_PER_CALL = 4096;
// Codec contexts one surface may hold at a time.
inline constexpr std::size_t MAX_CONTEXTS_PER_SURFACE = 16;
inline constexpr std::uint8_t NEUTRAL_QUANT = 6;

using Ten = std::array<std::uint8_t, 10>;
using Component = std::array<std::int16_t, COEFFICIENTS_PER_COMPONENT>;
using Signs = std::array<std::int8_t, COEFFICIENTS_PER_COMPONENT>;

struct Subband {
    std::size_t first;
    std::size_t count;
    std::uint8_t value;  // index into a ten-value quantity
    bool ll3;
};
// The ten subbands in visiting order (HL1, LH1, HH1, HL2, LH2, HH2, HL3, LH3, HH3, LL3).
const std::array<Subband, 10>& subbands(bool reduce_extrapolate);

struct ProgressiveDecodeError {
    struct Pdu {
        marlrdp_core::DecodeError error;
    };
    struct Rlgr {
        rlgr::RlgrError error;
    };
    struct Srl {
        srl::SrlError error;
    };
    struct MissingBlock {
        std::string_view name;
    };
    struct TileOutOfBounds {
        std::uint16_t x_idx, y_idx;
    };
    struct InvalidQuantIndex {
        std::size_t index, table_len;
    };
    struct MissingTileReference {
        std::uint16_t x_idx, y_idx;
    };
    struct SurfaceTooLarge {
        std::uint16_t width, height;
    };
    using Variant = std::variant<Pdu, Rlgr, Srl, MissingBlock, TileOutOfBounds, InvalidQuantIndex, MissingTileReference,
                                 SurfaceTooLarge>;
    Variant value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    std::string to_string() const;
    std::string debug_string() const;
};

struct TileState {
    std::array<Component, 3> coefficients{};
    std::array<Signs, 3> signs{};
    std::array<Ten, 3> bit_positions{};
    std::array<Ten, 3> component_quant{};
    std::uint16_t pass_count = 0;
    std::array<std::uint8_t, 3> quant_idx{};
    std::uint8_t quality = 0;
    std::uint8_t difference = 0;
    std::uint8_t reduce_extrapolate = 0;

    TileState() {
        for (auto& q : component_quant) q.fill(NEUTRAL_QUANT);
    }

    marlrdp_error::Result<void, rlgr::RlgrError> decode_first(const std::array<std::span<const std::uint8_t>, 3>& data,
                                                              const std::array<Ten, 3>& quant,
                                                              const std::array<Ten, 3>& bit_positions,
                                                              const std::array<std::uint8_t, 3>& quant_idx,
                                                              std::uint8_t quality, bool reduce_extrapolate);
    // `scratch` receives the first pass before it is stored (no allocation per tile).
    marlrdp_error::Result<void, rlgr::RlgrError> decode_first_with_difference(
        const std::array<std::span<const std::uint8_t>, 3>& data, const std::array<Ten, 3>& quant,
        const std::array<Ten, 3>& bit_positions, const std::array<std::uint8_t, 3>& quant_idx, std::uint8_t quality,
        bool reduce_extrapolate, const std::array<Component, 3>* reference);
    // Changes `tile` only on success; `scratch` holds the pass's SRL values meanwhile.
    static marlrdp_error::Result<void, srl::SrlError> decode_upgrade(
        std::unique_ptr<TileState>& tile, std::unique_ptr<TileState>& scratch,
        const std::array<std::span<const std::uint8_t>, 3>& srl_data,
        const std::array<std::span<const std::uint8_t>, 3>& raw_data, const std::array<Ten, 3>& new_bit_positions,
        std::uint8_t quality);
    // 64 x 64 pixels R, G, B, 255. `pixels` holds at least 16384 bytes.
    void reconstruct_to_rgba(std::span<std::uint8_t> pixels) const;
};

// A sparse map of the tiles of one (surface, codec context): only tiles in use take memory.
class SurfaceTiles {
public:
    static marlrdp_error::Result<SurfaceTiles, ProgressiveDecodeError> create(std::uint16_t width, std::uint16_t height,
                                                                              std::uint8_t reduce_extrapolate);
    // The tile, created on first use; nothing outside the grid.
    TileState* get_or_create(std::uint16_t x, std::uint16_t y);
    TileState* get(std::uint16_t x, std::uint16_t y) const;
    std::unique_ptr<TileState>* slot(std::uint16_t x, std::uint16_t y);
    void reset() { tiles_.clear(); }

    std::uint16_t grid_width() const { return grid_width_; }
    std::uint16_t grid_height() const { return grid_height_; }
    std::uint8_t reduce_extrapolate = 0;

private:
    std::uint16_t grid_width_ = 0;
    std::uint16_t grid_height_ = 0;
    std::unordered_map<std::uint32_t, std::unique_ptr<TileState>> tiles_;
};

struct DecodedTile {
    std::vector<std::uint8_t> pixels;  // 64 x 64 RGBA
    std::vector<marlrdp_pdu::geometry::ExclusiveRectangle> update_rects;
    std::uint16_t x_idx = 0;
    std::uint16_t y_idx = 0;
};

class ProgressiveDecoder {
public:
    ProgressiveDecoder();

    marlrdp_error::Result<std::vector<DecodedTile>, ProgressiveDecodeError> decode_bitmap(
        std::uint16_t surface_id, std::uint32_t codec_context_id, std::uint16_t surface_width,
        std::uint16_t surface_height, std::span<const std::uint8_t> bytes);

    void begin_frame();
    void end_frame();
    void reset();
    void delete_context(std::uint16_t surface_id, std::uint32_t codec_context_id);
    void delete_surface(std::uint16_t surface_id);

    std::size_t context_count() const { return contexts_.size(); }
    std::size_t retained_count() const { return retained_.size(); }

private:
    using ContextKey = std::pair<std::uint16_t, std::uint32_t>;
    using TileKey = std::array<std::uint16_t, 3>;
    using Retained = std::array<Component, 3>;

    std::map<ContextKey, SurfaceTiles> contexts_;
    std::map<TileKey, std::unique_ptr<Retained>> retained_;
    std::map<ContextKey, std::set<std::pair<std::uint16_t, std::uint16_t>>> frame_tiles_;
    std::map<std::uint16_t, std::uint8_t> surface_flags_;
    bool in_frame_ = false;
    std::unique_ptr<TileState> scratch_;
};

// One component's first pass: RLGR1, LL3 running sum, scaling by the bit positions, signs.
marlrdp_error::Result<void, rlgr::RlgrError> decode_first_pass_to_dwtq(std::span<const std::uint8_t> data,
                                                                       const Ten& bit_positions,
                                                                       bool reduce_extrapolate,
                                                                       std::span<std::int16_t> coefficients,
                                                                       std::span<std::int8_t> signs);
marlrdp_error::Result<void, rlgr::RlgrError> decode_first_pass(std::span<const std::uint8_t> data,
                                                               const Ten& bit_positions, const Ten& quant,
                                                               bool reduce_extrapolate,
                                                               std::span<std::int16_t> coefficients,
                                                               std::span<std::int8_t> signs);
// One component's upgrade from bit positions `previous` to `next`.
marlrdp_error::Result<void, srl::SrlError> decode_upgrade_pass(
    std::span<const std::uint8_t> srl_data, std::span<const std::uint8_t> raw_data, const Ten& previous,
    const Ten& next, bool reduce_extrapolate, std::span<std::int16_t> coefficients, std::span<std::int8_t> signs);
void dequantize_component_ccq(std::span<std::int16_t> coefficients, const Ten& quant, bool reduce_extrapolate);

// Encoding half.
void rgba_to_ycbcr(std::span<const std::uint8_t> pixels, std::span<std::int16_t> y_out, std::span<std::int16_t> cb_out,
                   std::span<std::int16_t> cr_out);
void progressive_quantize(std::span<std::int16_t> coefficients, const Ten& bit_positions, bool reduce_extrapolate);
// Forward transform and component quantization of 64 x 64 samples, in place: the coefficients that
// the upgrade passes converge to.
void forward_transform_quantize(std::span<std::int16_t> samples, const Ten& quant, bool reduce_extrapolate);
marlrdp_error::Result<std::size_t, rlgr::RlgrError> encode_first_pass(std::span<std::int16_t> samples,
                                                                      std::span<std::uint8_t> output, const Ten& quant,
                                                                      const Ten& bit_positions,
                                                                      bool reduce_extrapolate);

struct UpgradeBytes {
    std::vector<std::uint8_t> srl;
    std::vector<std::uint8_t> raw;
};
marlrdp_error::Result<UpgradeBytes, srl::SrlError> encode_upgrade_pass(std::span<const std::int16_t> target,
                                                                       std::span<const std::int16_t> held,
                                                                       const Ten& previous, const Ten& next,
                                                                       std::span<const std::int8_t> signs,
                                                                       bool reduce_extrapolate);

}  // namespace marlrdp_graphics::progressive
