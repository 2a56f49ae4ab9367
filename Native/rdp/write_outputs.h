// Acting on one batch of the active stage's outputs: bytes to the server, changed rectangles and
// pointer changes to the callbacks.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Native/rdp/frame_report.h"
#include "Native/rdp/records.h"
#include "marlrdp-blocking/io_error.h"
#include "marlrdp-session/active_stage.h"
#include "marlrdp-session/image.h"

namespace corvane_rdp {

// The session ends, with the text to report (none for a plain end). An end the server announced
// (its reason is information, not a failure) is reported apart from a connection that was lost.
struct BatchEnd {
  std::optional<std::string> message;
  bool announced = false;
};

struct BatchResult {
  std::optional<BatchEnd> end;
  bool reactivation = false;  // the batch held a Reactivation: run it after the batch
};

using WriteFn = std::function<marlrdp_blocking::IoResult<void>(std::span<const std::uint8_t>)>;

// In order: frames written (a write error ends the session with its cause and text), cursor changes
// reported, a SessionEnd ends the session as announced, with the server's reason; a Reactivation is noted and
// the rest of its batch is still acted on. The changed rectangles give one frame report, for their
// union, after the batch (or before the end). With `held`, they join `held` instead, which the
// caller reports later with report_dirty (before an end, write_outputs reports them itself).
BatchResult write_outputs(const std::vector<marlrdp_session::active_stage::ActiveStageOutput>& outputs,
                          const marlrdp_session::image::DecodedImage& image, const WriteFn& write,
                          const Callbacks& callbacks, DirtyRects* held = nullptr);

// One frame report per rectangle of `dirty`, each with the whole framebuffer; `dirty` is empty
// afterwards.
void report_dirty(DirtyRects& dirty, const marlrdp_session::image::DecodedImage& image, const Callbacks& callbacks);

}  // namespace corvane_rdp
