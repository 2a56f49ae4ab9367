/*
 * Carries out one batch of session outputs in order: reply bytes go to the write function, cursor
 * changes straight to the callback, and changed rectangles are collected. Without a held list they
 * are joined into one report; with it they stay with the caller for a later report_dirty. A failed
 * write or a session end stops the batch after reporting what was collected, while a reactivation
 * just sets a flag.
 */
#include "Native/rdp/write_outputs.h"

#include "Native/rdp/failure_cause.h"
#include "Native/rdp/frame_report.h"

namespace corvane_rdp {

using marlrdp_session::active_stage::ActiveStageOutput;

// Each rectangle is sent with the whole picture, not a cut-out; the list is emptied so that
// nothing is reported twice.
void report_dirty(DirtyRects& dirty, const marlrdp_session::image::DecodedImage& image, const Callbacks& cb) {
  const auto pixels = image.data();
  for (std::size_t i = 0; i < dirty.size(); ++i) {
    const FrameRect f = frame_rect(dirty[i]);
    cb.frame_update(pixels.data(), pixels.size(), image.width(), image.height(), f.x, f.y, f.width, f.height);
  }
  dirty.clear();
}

BatchResult write_outputs(const std::vector<ActiveStageOutput>& outputs,
                          const marlrdp_session::image::DecodedImage& image, const WriteFn& write, const Callbacks& cb,
                          DirtyRects* held) {
  BatchResult result;
  DirtyUnion dirty;
  auto flush = [&] {
    if (held) {
      report_dirty(*held, image, cb);
    } else if (auto r = dirty.take()) {
      const FrameRect f = frame_rect(*r);
      const auto pixels = image.data();
      cb.frame_update(pixels.data(), pixels.size(), image.width(), image.height(), f.x, f.y, f.width, f.height);
    }
  };
  for (const ActiveStageOutput& out : outputs) {
    if (const auto* frame = out.get_if<ActiveStageOutput::OutgoingFrame>()) {
      if (frame->bytes.empty()) continue;
      if (auto w = write(frame->bytes); !w) {
        // Changes already decoded still reach the application before the end is returned.
        flush();
        result.end = BatchEnd{describe(w.error())};
        return result;
      }
    } else if (const auto* region = out.get_if<ActiveStageOutput::DirtyRegion>()) {
      if (held)
        held->add(region->rect);
      else
        dirty.add(region->rect);
    } else if (out.is<ActiveStageOutput::CursorDefault>() || out.is<ActiveStageOutput::CursorHidden>()) {
      // Null pixels with zero sizes mean the default cursor, and a hidden cursor is reported the
      // same way.
      cb.cursor_update(nullptr, 0, 0, 0, 0, 0);
    } else if (const auto* shape = out.get_if<ActiveStageOutput::CursorImage>()) {
      if (!shape->pointer) continue;
      const auto& p = *shape->pointer;
      cb.cursor_update(p.bitmap_data.data(), p.bitmap_data.size(), p.width, p.height, p.hotspot_x, p.hotspot_y);
    } else if (const auto* end = out.get_if<ActiveStageOutput::SessionEnd>()) {
      // The server's reason (its error info, for one) is what the user is shown.
      flush();
      result.end = BatchEnd{with_cause(Cause::server_ended, end->reason.description()), true};
      return result;
    } else if (out.is<ActiveStageOutput::Reactivation>()) {
      result.reactivation = true;
    }
  }
  // Held changes are left in the caller's list here.
  if (!held) flush();
  return result;
}

}  // namespace corvane_rdp
