/*
 * Gives every entry point an inert body: cvr_connect ignores its arguments, keeps no context and
 * makes no callback, and the calls that take a session ignore it, null or not.
 */
#include "Desktop/RDP/EngineStub.h"

namespace corvane::rdp_engine {

CvrSession* cvr_connect(const CvrConfig*, void*, CvrFrameCallback, CvrStateCallback, CvrClipboardCallback,
                        CvrCursorCallback) {
  return nullptr;  // no engine in this build
}

void cvr_disconnect(CvrSession*) {}
void cvr_resize(CvrSession*, uint16_t, uint16_t) {}
void cvr_send_key(CvrSession*, uint8_t, bool, bool) {}
void cvr_send_mouse(CvrSession*, uint16_t, uint16_t, uint8_t, bool, bool) {}
void cvr_send_wheel(CvrSession*, uint16_t, uint16_t, int16_t, bool) {}
void cvr_set_clipboard(CvrSession*, const char*) {}

}  // namespace corvane::rdp_engine
