#include "Native/rdp/corvane_rdp.h"

// The session thread is not built yet: no session starts.

CvrSession* cvr_connect(const CvrConfig*, void*, CvrFrameCallback, CvrStateCallback, CvrClipboardCallback,
                        CvrCursorCallback) noexcept {
  return nullptr;
}

void cvr_disconnect(CvrSession*) noexcept {}
void cvr_resize(CvrSession*, uint16_t, uint16_t) noexcept {}
void cvr_send_key(CvrSession*, uint8_t, bool, bool) noexcept {}
void cvr_send_mouse(CvrSession*, uint16_t, uint16_t, uint8_t, uint8_t) noexcept {}
void cvr_send_unicode(CvrSession*, uint32_t, bool) noexcept {}
void cvr_send_wheel(CvrSession*, int16_t, bool) noexcept {}
void cvr_set_clipboard(CvrSession*, const char*) noexcept {}
