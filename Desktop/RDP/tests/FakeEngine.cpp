/*
 * Implements the engine's cvr_ functions in process, so that a desktop surface can be driven
 * without a server. cvr_connect makes a session whose own thread delivers state reports to the
 * surface's callbacks, in the order queued. Calls coming back are recorded as EngineCall values,
 * for comparison with those the builders make. The handle is a bare pointer: the engine's session
 * list, or reset()'s copy of it, keeps the session alive until cvr_disconnect has run.
 */
#include "Desktop/RDP/tests/FakeEngine.h"

#include "Platform/MainQueue.h"

#include <chrono>

namespace corvane::rdp::testing {

EngineCall key(uint8_t code, bool extended, bool pressed) {
  return {EngineCall::Kind::key, {code, extended, pressed}, {}};
}
// A move is compared on its button too: the surface sends CVR_BUTTON_LEFT with it.
EngineCall mouse(uint16_t x, uint16_t y, uint8_t action, uint8_t button) {
  return {EngineCall::Kind::mouse, {x, y, action, button}, {}};
}
// Units are already scaled by the surface: a scroll of dy 2 arrives as wheel(240, true), dx 3 as
// wheel(-360, false).
EngineCall wheel(int16_t units, bool vertical) { return {EngineCall::Kind::wheel, {units, vertical}, {}}; }
EngineCall clipboard(std::string text) { return {EngineCall::Kind::clipboard, {}, std::move(text)}; }
EngineCall resize(uint16_t width, uint16_t height) { return {EngineCall::Kind::resize, {width, height}, {}}; }
EngineCall releaseInput() { return {EngineCall::Kind::releaseInput, {}, {}}; }

// The thread may enter run() at once, so the members run() uses have to be declared ahead of
// thread_.
FakeSession::FakeSession() : thread_([this] { run(); }) {}

FakeSession::~FakeSession() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FakeSession::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    // Tests the queue, not stopping_, so jobs queued before the stop still run.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    // Jobs run unlocked, because they take mutex_ themselves and may queue further jobs.
    lock.unlock();
    job();
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

void FakeSession::onThread(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the thread has ended
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
}

// A job that queues another does so while running_ is set, so the follow-up is waited for as well.
// Called from a job, this would never return.
void FakeSession::settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (jobs_.empty() || stopping_) && !running_; });
}

void FakeSession::report(CvrState code, uint16_t w, uint16_t h, std::optional<std::string> message) {
  onThread([this, code, w, h, message = std::move(message)] {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;  // nothing follows the last report
      if (code == CVR_STATE_ENDED || code == CVR_STATE_FAILED || code == CVR_STATE_ENDED_BY_SERVER) ended_ = true;
      if (code == CVR_STATE_CONNECTED) connected_ = true;
    }
    state(context, code, w, h, message ? message->c_str() : nullptr);
  });
}

void FakeSession::record(EngineCall call) {
  std::lock_guard lock(mutex_);
  if (platform::isMainThread() || std::this_thread::get_id() == thread_.get_id()) wrongThread_ = true;
  calls_.push_back(std::move(call));
}

std::vector<EngineCall> FakeSession::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeSession::anyCallOnMainOrSessionThread() const {
  std::lock_guard lock(mutex_);
  return wrongThread_;
}

bool FakeSession::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

bool FakeSession::waitUntilReleased() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
}

// Joins the session thread, so it must come from another thread, and once per session. If a final
// report already came, the one queued here is dropped.
void FakeSession::disconnect() {
  record({EngineCall::Kind::disconnect, {}, {}});
  // As the engine does: a stop in the connection sequence fails the sequence's read, one after it
  // ends the session without a message.
  onThread([this] {
    bool connected;
    {
      std::lock_guard lock(mutex_);
      connected = connected_;
    }
    if (connected)
      report(CVR_STATE_ENDED);
    else
      report(CVR_STATE_FAILED, 0, 0, std::string(stoppedWhileConnecting));
  });
  // Covers the job above and the report it queues; with stopping_ set sooner, onThread() could
  // drop that report.
  settle();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // Notified under the lock: a waiter that sees the release may destroy this session at once, so
  // nothing here may touch it after the lock is given back.
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

FakeEngine& FakeEngine::instance() {
  static FakeEngine engine;
  return engine;
}

void FakeEngine::reset() {
  std::vector<std::shared_ptr<FakeSession>> old;
  {
    std::lock_guard lock(mutex);
    // Taken out under the lock but waited for without it, so the engine's mutex stays free
    // meanwhile.
    old.swap(sessions);
    refuse = false;
    beforeReturn = nullptr;
    duringConnect = nullptr;
  }
  // A session still running ends as if the server closed it, and its surface releases it.
  for (const auto& session : old) {
    session->report(CVR_STATE_ENDED);
    session->settle();
    session->waitUntilReleased();
  }
  old.clear();
}

// n counts from 0 since the last reset(): session(1) waits up to 10 seconds for a second session,
// then gives null.
std::shared_ptr<FakeSession> FakeEngine::session(size_t n) {
  std::unique_lock lock(mutex);
  if (!added.wait_for(lock, std::chrono::seconds(10), [&] { return sessions.size() > n; })) return nullptr;
  return sessions[n];
}

size_t FakeEngine::connects() const {
  std::lock_guard lock(mutex);
  return sessions.size();
}

}  // namespace corvane::rdp::testing

using corvane::rdp::testing::EngineCall;
using corvane::rdp::testing::FakeEngine;
using corvane::rdp::testing::FakeSession;

namespace {
FakeSession* fake(CvrSession* session) { return reinterpret_cast<FakeSession*>(session); }
}  // namespace

extern "C" {

CvrSession* cvr_connect(const CvrConfig* config, void* context, CvrFrameCallback frame, CvrStateCallback state,
                        CvrClipboardCallback clipboard, CvrCursorCallback cursor) noexcept {
  FakeEngine& engine = FakeEngine::instance();
  std::function<void(FakeSession&)> beforeReturn;
  std::function<void()> duringConnect;
  {
    std::lock_guard lock(engine.mutex);
    if (engine.refuse || !config || !config->host) return nullptr;
    // Copied so that the hooks run without engine.mutex and may call the engine themselves.
    beforeReturn = engine.beforeReturn;
    duringConnect = engine.duringConnect;
  }
  auto session = std::make_shared<FakeSession>();
  // The strings are copied because the surface wipes its password bytes once this returns.
  session->host = config->host;
  session->port = config->port;
  session->username = config->username ? config->username : "";
  session->password = config->password ? config->password : "";
  if (config->domain) session->domain = config->domain;
  session->width = config->width;
  session->height = config->height;
  session->context = context;
  session->frame = frame;
  session->state = state;
  session->clip = clipboard;
  session->cursor = cursor;
  // Queued only after the context and callbacks are set, as the session thread reads them.
  session->report(CVR_STATE_CONNECTING);
  if (beforeReturn) {
    beforeReturn(*session);
    // Delivers the hook's reports first, so a session can end before the surface has its handle.
    session->settle();
  }
  {
    std::lock_guard lock(engine.mutex);
    engine.sessions.push_back(session);
  }
  engine.added.notify_all();
  // session() already finds the session, but the caller has no handle yet: a surface disconnect()
  // here marks the attempt cancelled, and start() then queues the release.
  if (duringConnect) duringConnect();
  return reinterpret_cast<CvrSession*>(session.get());
}

void cvr_disconnect(CvrSession* session) noexcept {
  if (session) fake(session)->disconnect();
}

void cvr_resize(CvrSession* session, uint16_t width, uint16_t height) noexcept {
  if (session) fake(session)->record({EngineCall::Kind::resize, {width, height}, {}});
}

void cvr_send_key(CvrSession* session, uint8_t scancode, bool extended, bool pressed) noexcept {
  if (session) fake(session)->record({EngineCall::Kind::key, {scancode, extended, pressed}, {}});
}

void cvr_send_mouse(CvrSession* session, uint16_t x, uint16_t y, uint8_t action, uint8_t button) noexcept {
  if (session) fake(session)->record({EngineCall::Kind::mouse, {x, y, action, button}, {}});
}

// Leaves no record; the surface sends keys as scan codes.
void cvr_send_unicode(CvrSession*, uint32_t, bool) noexcept {}

void cvr_send_wheel(CvrSession* session, int16_t units, bool vertical) noexcept {
  if (session) fake(session)->record({EngineCall::Kind::wheel, {units, vertical}, {}});
}

void cvr_release_input(CvrSession* session) noexcept {
  if (session) fake(session)->record({EngineCall::Kind::releaseInput, {}, {}});
}

// Null is recorded as empty text, so calls() shows both alike.
void cvr_set_clipboard(CvrSession* session, const char* text) noexcept {
  if (session) fake(session)->record({EngineCall::Kind::clipboard, {}, text ? text : ""});
}

}  // extern "C"
