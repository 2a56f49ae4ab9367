// The flat interface: each function copies what it is given, puts a message on a queue or starts
// and stops the session thread. No exception crosses the boundary.
#include "Native/rdp/corvane_rdp.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

#include "Native/rdp/records.h"
#include "Native/rdp/session.h"
#include "Native/rdp/text_clipboard_backend.h"
#include "marlrdp-pdu/utf16.h"

#ifndef CORVANE_APP_IDENTIFIER
#define CORVANE_APP_IDENTIFIER "app.corvane.Corvane"
#endif

struct CvrSession {
  std::shared_ptr<corvane_rdp::SessionShared> shared;
  std::thread thread;
};

namespace {

// How long a stop waits for an active session's last input.
constexpr std::chrono::milliseconds kStopFlushBound{250};

using corvane_rdp::ClipCommand;
using corvane_rdp::InputMessage;

bool valid_utf8(const char* text) {
  return marlrdp_pdu::utf16::is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
}

// NULL or invalid UTF-8: absent.
std::optional<std::string> text_or_absent(const char* text) {
  if (!text || !valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

void push_input(CvrSession* session, InputMessage message) noexcept {
  if (!session) return;
  try {
    session->shared->input.push(std::move(message));
  } catch (...) {
    // Out of memory: the message is dropped, as one sent after the session ended.
  }
}

// Linux thread names hold 15 characters: keep the end, which tells the threads apart.
void name_this_thread() {
  const std::string label = std::string(CORVANE_APP_IDENTIFIER) + ".rdp";
  const std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

CvrSession* cvr_connect(const CvrConfig* config, void* context, CvrFrameCallback frame, CvrStateCallback state,
                        CvrClipboardCallback clipboard, CvrCursorCallback cursor) noexcept {
  if (!config || !config->host || !valid_utf8(config->host)) return nullptr;
  if (!frame || !state || !clipboard || !cursor) return nullptr;
  try {
    corvane_rdp::SessionArgs args;
    args.host = config->host;
    args.port = config->port ? config->port : 3389;
    args.username = text_or_absent(config->username).value_or("");
    // Straight into the wiped string: no plain copy of the password is left behind.
    if (config->password && valid_utf8(config->password))
      args.password = marlrdp_connector::SecretString(config->password);
    args.domain = text_or_absent(config->domain);
    args.width = config->width ? config->width : 1280;
    args.height = config->height ? config->height : 1024;

    auto shared = std::make_shared<corvane_rdp::SessionShared>();
    if (!shared->waker.valid()) return nullptr;
    args.shared = shared;
    args.callbacks = corvane_rdp::Callbacks{frame, state, cursor, corvane_rdp::SendPtr{context}, &shared->muted};
    args.clipboard_backend = std::make_unique<corvane_rdp::TextClipboardBackend>(
        shared, corvane_rdp::SendPtr{context}, clipboard, std::chrono::steady_clock::now());

    auto session = std::make_unique<CvrSession>();
    session->shared = shared;
    session->thread = std::thread([args = std::move(args)]() mutable {
      name_this_thread();
      corvane_rdp::run_session(std::move(args));
    });
    return session.release();
  } catch (...) {
    return nullptr;  // the thread could not start (or memory ran out): nothing was reported
  }
}

void cvr_disconnect(CvrSession* session) noexcept {
  if (!session) return;
  session->shared->stop.store(true);
  session->shared->waker.notify();
  // An active session sends what was queued before the stop and ends by itself; a server that does
  // not take it in time is cut off all the same.
  if (session->thread.joinable() && session->thread.get_id() != std::this_thread::get_id()) {
    try {
      session->shared->flush.wait(kStopFlushBound);
    } catch (...) {}
  }
  session->shared->socket.shut_down();
  if (session->thread.joinable()) {
    if (session->thread.get_id() == std::this_thread::get_id()) {
      // Called from inside a callback: the thread cannot wait for itself. It ends on its own
      // at the top of its next turn and makes no further callback.
      session->shared->muted.store(true);
      session->thread.detach();
    } else {
      try {
        session->thread.join();
      } catch (...) {}
    }
  }
  delete session;
}

void cvr_resize(CvrSession* session, uint16_t width, uint16_t height) noexcept {
  if (!session) return;
  try {
    session->shared->resize.push({width, height});
  } catch (...) {}
}

void cvr_send_key(CvrSession* session, uint8_t scancode, bool extended, bool pressed) noexcept {
  push_input(session, InputMessage{InputMessage::Key{scancode, extended, pressed}});
}

void cvr_send_mouse(CvrSession* session, uint16_t x, uint16_t y, uint8_t action, uint8_t button) noexcept {
  push_input(session, InputMessage{InputMessage::Mouse{x, y, action, button}});
}

void cvr_send_unicode(CvrSession* session, uint32_t code_point, bool pressed) noexcept {
  push_input(session, InputMessage{InputMessage::Unicode{code_point, pressed}});
}

void cvr_send_wheel(CvrSession* session, int16_t units, bool vertical) noexcept {
  push_input(session, InputMessage{InputMessage::Wheel{units, vertical}});
}

void cvr_release_input(CvrSession* session) noexcept { push_input(session, InputMessage{InputMessage::ReleaseAll{}}); }

void cvr_set_clipboard(CvrSession* session, const char* text) noexcept {
  if (!session) return;
  try {
    session->shared->local_clipboard.set(text_or_absent(text).value_or(""));
    session->shared->clipboard.push(ClipCommand{ClipCommand::Announce{}});
  } catch (...) {}
}
