#pragma once

// The RDP engine's flat entry points as RDPSurface calls them. This build has no engine linked in:
// cvr_connect refuses to start (returns no handle), so every RDP connection attempt fails to start.
// The engine's own header replaces this one when the engine is built into the application.

#include <cstddef>
#include <cstdint>

namespace corvane::rdp_engine {

struct CvrSession;

// The connection record; read only during cvr_connect.
struct CvrConfig {
  const char* host = nullptr;      // NUL-terminated UTF-8; required
  uint16_t port = 0;               // 0: 3389
  const char* username = nullptr;  // NULL: empty
  const char* password = nullptr;  // NULL: empty
  const char* domain = nullptr;    // NULL: none
  uint16_t width = 0;              // 0: 1280
  uint16_t height = 0;             // 0: 1024
};

// The callbacks; each gets the context given to cvr_connect first.
using CvrFrameCallback = void (*)(void* context, const uint8_t* pixels, size_t length, uint16_t imageWidth,
                                  uint16_t imageHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
// state: 0 connecting, 1 connected (desktop size), 2 ended (message or NULL), 3 failed (message).
using CvrStateCallback = void (*)(void* context, int32_t state, uint16_t width, uint16_t height, const char* message);
using CvrClipboardCallback = void (*)(void* context, const char* text);
using CvrCursorCallback = void (*)(void* context, const uint8_t* rgba, size_t length, uint16_t width, uint16_t height,
                                   uint16_t hotspotX, uint16_t hotspotY);

// Starts a session; returns its handle, or NULL when it cannot start (no callback is then made).
CvrSession* cvr_connect(const CvrConfig* config, void* context, CvrFrameCallback frame, CvrStateCallback state,
                        CvrClipboardCallback clipboard, CvrCursorCallback cursor);
// Every function taking a handle accepts NULL and then does nothing.
void cvr_disconnect(CvrSession* session);
void cvr_resize(CvrSession* session, uint16_t width, uint16_t height);
void cvr_send_key(CvrSession* session, uint8_t scancode, bool extended, bool pressed);
void cvr_send_mouse(CvrSession* session, uint16_t x, uint16_t y, uint8_t button, bool pressed, bool move);
void cvr_send_wheel(CvrSession* session, uint16_t x, uint16_t y, int16_t delta, bool horizontal);
void cvr_set_clipboard(CvrSession* session, const char* text);

}  // namespace corvane::rdp_engine
