#ifndef CORVANE_RDP_H
#define CORVANE_RDP_H

/*
 * The RDP engine's flat, C-callable interface: one connection record, one opaque session handle,
 * four callback types and nine functions.
 *
 * Every callback is made on the session's own thread, receives first the context pointer given to
 * cvr_connect (the engine never looks at it), and any pointer argument is valid only for the duration
 * of the call and belongs to the engine.
 *
 * Every session reports exactly one CVR_STATE_CONNECTING first and ends with exactly one
 * CVR_STATE_ENDED, CVR_STATE_FAILED or CVR_STATE_ENDED_BY_SERVER; no callback follows it.
 */

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define CVR_NOEXCEPT noexcept
extern "C" {
#else
#define CVR_NOEXCEPT
#endif

/* The state codes of CvrStateCallback, with the width, height and message each comes with. */
typedef enum CvrState {
  CVR_STATE_CONNECTING = 0,     /* the session thread has started                    (0, 0, NULL) */
  CVR_STATE_CONNECTED = 1,      /* the connection sequence or a reactivation is done (desktop size, NULL) */
  CVR_STATE_ENDED = 2,          /* stopped (0, 0, NULL), or the connection was lost  (0, 0, cause and error text) */
  CVR_STATE_FAILED = 3,         /* the connection failed before CVR_STATE_CONNECTED  (0, 0, failure text) */
  CVR_STATE_ENDED_BY_SERVER = 4 /* the server ended the session; its reason is information (0, 0, reason text) */
} CvrState;

/* The actions and buttons of cvr_send_mouse. */
typedef enum CvrMouseAction {
  CVR_MOUSE_MOVE = 0,   /* moves the pointer only */
  CVR_MOUSE_PRESS = 1,  /* moves the pointer, then presses the button */
  CVR_MOUSE_RELEASE = 2 /* moves the pointer, then releases the button */
} CvrMouseAction;
typedef enum CvrButton { CVR_BUTTON_LEFT = 0, CVR_BUTTON_MIDDLE = 1, CVR_BUTTON_RIGHT = 2 } CvrButton;

/* The opaque session handle: allocated by cvr_connect, freed by cvr_disconnect. */
typedef struct CvrSession CvrSession;

/* The connection record, read only during cvr_connect. */
typedef struct CvrConfig {
  const char* host;     /* NUL-terminated UTF-8 host name or address; required */
  uint16_t port;        /* TCP port; 0 means 3389 */
  const char* username; /* NULL or invalid UTF-8: the empty user name */
  const char* password; /* NULL or invalid UTF-8: the empty password */
  const char* domain;   /* NULL or invalid UTF-8: no domain */
  uint16_t width;       /* requested desktop width; 0 means 1280 */
  uint16_t height;      /* requested desktop height; 0 means 1024 */
} CvrConfig;

/* The whole framebuffer (4 bytes per pixel: blue, green, red, alpha; rows of image_width * 4 bytes;
 * len = image_width * image_height * 4) and the rectangle that changed. */
typedef void (*CvrFrameCallback)(void* context, const uint8_t* pixels, size_t len, uint16_t image_width,
                                 uint16_t image_height, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
/* A session state report (a CvrState). */
typedef void (*CvrStateCallback)(void* context, int32_t state, uint16_t width, uint16_t height, const char* message);
/* Text that was copied on the server (NUL-terminated UTF-8). */
typedef void (*CvrClipboardCallback)(void* context, const char* text);
/* A new pointer shape (4 bytes per pixel: red, green, blue, alpha; len = width * height * 4), or all
 * arguments zero and NULL for the default or hidden pointer. */
typedef void (*CvrCursorCallback)(void* context, const uint8_t* rgba, size_t len, uint16_t width, uint16_t height,
                                  uint16_t hotspot_x, uint16_t hotspot_y);

/* Starts one session on its own thread. Returns NULL when the host is NULL or not UTF-8, or when the
 * thread cannot start; no callback is then ever made. All four callbacks are required. None of the
 * caller's pointers is used after the call returns. */
CvrSession* cvr_connect(const CvrConfig* config, void* context, CvrFrameCallback frame, CvrStateCallback state,
                        CvrClipboardCallback clipboard, CvrCursorCallback cursor) CVR_NOEXCEPT;

/* Every function below accepts a NULL handle and then does nothing. */

/* Stops the session (a blocked read or write returns at once), waits for its thread and frees the
 * handle (invalid afterwards). A connected session first sends the input given before the call,
 * within a fraction of a second. Called from inside a callback it cannot wait for the thread it runs
 * on: the thread then ends on its own and makes no further callback, not even the final report. */
void cvr_disconnect(CvrSession* session) CVR_NOEXCEPT;
/* Asks for a new desktop size; only the last request before each loop turn counts. */
void cvr_resize(CvrSession* session, uint16_t width, uint16_t height) CVR_NOEXCEPT;
/* A key by its scan code. */
void cvr_send_key(CvrSession* session, uint8_t scancode, bool extended, bool pressed) CVR_NOEXCEPT;
/* Moves the pointer; action CVR_MOUSE_PRESS or CVR_MOUSE_RELEASE then presses or releases the button
 * (a CvrButton). */
void cvr_send_mouse(CvrSession* session, uint16_t x, uint16_t y, uint8_t action, uint8_t button) CVR_NOEXCEPT;
/* A Unicode character (dropped unless it is a Unicode scalar value). */
void cvr_send_unicode(CvrSession* session, uint32_t code_point, bool pressed) CVR_NOEXCEPT;
/* A wheel rotation by signed units, vertical or horizontal. */
void cvr_send_wheel(CvrSession* session, int16_t units, bool vertical) CVR_NOEXCEPT;
/* Releases every key, character and mouse button the server holds down for this client, after the
 * input sent before it (for when the local keyboard and mouse go elsewhere). */
void cvr_release_input(CvrSession* session) CVR_NOEXCEPT;
/* Replaces the local clipboard text (NULL or invalid UTF-8: empty) and announces it to the server. */
void cvr_set_clipboard(CvrSession* session, const char* text) CVR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
