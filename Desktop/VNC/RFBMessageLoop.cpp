// The RFB session after the handshake: pixel format and encodings, pipelined update requests, the
// server message loop, desktop-size changes, both clipboard forms and the client messages.

#include "Desktop/VNC/RFBClient.h"
#include "Desktop/VNC/RFBTry.h"

#include "Platform/AppInfo.h"

#include <QStringDecoder>

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace corvane::vnc {

namespace {

// Clamping avoids the wrap of a plain cast, which would turn 70000 into 4464; here it becomes
// 65535, and -5 becomes 0.
uint16_t clampU16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

// CR LF pairs become LF.
QString withLineFeeds(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// The span borrows the array's memory, so the array has to outlive its use.
std::span<const uint8_t> bytesOf(const QByteArray& a) {
  return {reinterpret_cast<const uint8_t*>(a.constData()), static_cast<size_t>(a.size())};
}

}  // namespace

// The pre-request timer: a thread of its own that calls the client at a fixed period on the
// monotonic clock until stopped.
class RFBClient::PreRequestTimer {
 public:
  // The thread keeps a reference to the client, so the client must outlive the timer.
  PreRequestTimer(std::chrono::nanoseconds interval, RFBClient& client)
      : thread_([this, interval, &client] {
          const std::string label = (platform::appIdentifier() + QStringLiteral(".vnc.prerequest")).toStdString();
          // Linux allows 15 characters in a thread name. Keeping the tail leaves exactly
          // ".vnc.prerequest", whatever the application identifier is.
          pthread_setname_np(pthread_self(), label.substr(label.size() > 15 ? label.size() - 15 : 0).c_str());
          auto next = std::chrono::steady_clock::now() + interval;
          std::unique_lock lock(mutex_);
          // The wait returns false when the period runs out, which leads to a tick, and true once
          // stopped_ is set, which ends the thread.
          while (!wake_.wait_until(lock, next, [this] { return stopped_; })) {
            // The tick sends on the network, so the mutex is released for it; the destructor can
            // then set the flag meanwhile, though its join still waits for the tick to return.
            lock.unlock();
            client.preRequestTick();
            lock.lock();
            next += interval;
            const auto now = std::chrono::steady_clock::now();
            if (next < now) next = now + interval;  // fell behind: no burst of catch-up ticks
          }
        }) {}
  ~PreRequestTimer() {
    {
      // Setting the flag under the mutex keeps it from falling between the thread's check and its
      // sleep, where the notification would be lost.
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  PreRequestTimer(const PreRequestTimer&) = delete;
  PreRequestTimer& operator=(const PreRequestTimer&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;  // last: starts once the fields it uses exist
};

// The timer thread calls into this object, so it is joined before any member is destroyed.
RFBClient::~RFBClient() { stopPreRequests(); }

// Returns a copy taken under the lock, since the message loop may replace the list at any time.
std::vector<RFBClient::Screen> RFBClient::screens() const {
  std::lock_guard guard(requestLock_);
  return screens_;
}

int RFBClient::outstandingRequests() const {
  std::lock_guard guard(requestLock_);
  return outstanding_;
}

// Sends the pixel format and encoding list in one write, then asks for the full screen. Call it
// before run, which makes no first request of its own unless the pre-request timer is on.
std::expected<void, RFBError> RFBClient::start() {
  transport_->beginBulkReads();
  RFBWriter w;
  w.u8(raw(RFBClientMessage::setPixelFormat));
  w.u8(0);
  w.u8(0);
  w.u8(0);
  // The decoder's default format is this same native one; the two must agree, or pixels would be
  // read at the wrong width or colour order.
  w.append(RFBPixelFormat::native().encoded());
  w.u8(raw(RFBClientMessage::setEncodings));
  w.u8(0);
  w.u16(static_cast<uint16_t>(encodings.size()));
  for (const int32_t e : encodings) w.s32(e);
  RFB_CHECK(send(w.bytes));
  return requestUpdate(false);
}

// Counts the request and copies the size under the lock, then sends without holding it. The area
// always starts at 0,0 and spans the last size accepted by resize. Both the message loop and the
// timer thread come through here.
std::expected<void, RFBError> RFBClient::requestUpdate(bool incremental) {
  std::pair<int, int> size;
  {
    std::lock_guard guard(requestLock_);
    ++outstanding_;
    size = requestSize_;
  }
  RFBWriter w;
  w.u8(raw(RFBClientMessage::framebufferUpdateRequest));
  w.u8(incremental ? 1 : 0);
  w.u16(0);
  w.u16(0);
  w.u16(clampU16(size.first));
  w.u16(clampU16(size.second));
  return send(w.bytes);
}

void RFBClient::startPreRequests() {
  if (!preRequestInterval || preRequestTimer_) return;
  const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::max(*preRequestInterval, 0.001)));
  preRequestTimer_ = std::make_shared<PreRequestTimer>(interval, *this);
}

// Dropping the timer runs its destructor, which joins the thread. It must therefore not be called
// from preRequestTick, where the thread would wait for itself. Calling it again is harmless.
void RFBClient::stopPreRequests() { preRequestTimer_.reset(); }

void RFBClient::preRequestTick() {
  int pending;
  {
    std::lock_guard guard(requestLock_);
    pending = outstanding_;
  }
  // With 2 requests pending a tick sends a third; with 3 it sends nothing until an update resets
  // the count, so a slow server does not collect an endless queue. The timer thread has no caller
  // to report a failed send to.
  if (pending <= 2) (void)requestUpdate(true);
}

// Blocks for the length of the session and returns the reason it ended.
RFBError RFBClient::run() {
  startPreRequests();
  // The loop is a lambda so that the early returns inside RFB_TRY and RFB_CHECK leave only the
  // lambda, and the timer is stopped on those paths too.
  const auto loop = [this]() -> std::expected<void, RFBError> {
    for (;;) {
      RFB_TRY(type, reader_.u8());
      switch (static_cast<RFBServerMessage>(type)) {
        case RFBServerMessage::framebufferUpdate: RFB_CHECK(readFramebufferUpdate()); break;
        case RFBServerMessage::setColourMapEntries: {
          RFB_CHECK(reader_.u8());
          RFB_CHECK(reader_.u16());
          RFB_TRY(count, reader_.u16());
          // The entries are not used but must be consumed to keep the stream aligned: 6 bytes
          // each, so 256 entries take 1536 bytes.
          RFB_CHECK(reader_.readData(size_t{count} * 6));
          break;
        }
        case RFBServerMessage::bell:
          if (onBell) onBell();
          break;
        case RFBServerMessage::serverCutText: RFB_CHECK(readServerCutText()); break;
        default:
          // Messages carry no general length field, so an unknown type cannot be skipped.
          return std::unexpected(RFBError::protocolError(QStringLiteral("message %1").arg(type)));
      }
    }
  };
  auto ended = loop();
  stopPreRequests();
  return ended ? RFBError::closedByPeer() : ended.error();
}

// Asks for the next update before decoding this one, so that the server can prepare it meanwhile.
// Then it handles the rectangles in order and reports the drawn area once at the end.
std::expected<void, RFBError> RFBClient::readFramebufferUpdate() {
  RFB_CHECK(reader_.u8());
  RFB_TRY(count, reader_.u16());
  {
    std::lock_guard guard(requestLock_);
    // One update may answer several requests, so the count is cleared instead of lowered by one;
    // the request below brings it back to 1.
    outstanding_ = 0;
  }
  RFB_CHECK(requestUpdate(true));

  std::optional<QRectF> dirty;
  bool whole = false;
  for (unsigned i = 0; i < count; ++i) {
    RFBRectangle r;
    RFB_TRY(x, reader_.u16());
    RFB_TRY(y, reader_.u16());
    RFB_TRY(w, reader_.u16());
    RFB_TRY(h, reader_.u16());
    RFB_TRY(enc, reader_.s32());
    r = {x, y, w, h};
    // The announced count is an upper limit; this marker ends the update early and has no payload.
    if (enc == RFBEncoding::lastRect) break;
    switch (enc) {
      case RFBEncoding::extendedDesktopSize:
        RFB_CHECK(readExtendedDesktopSize(r, whole));
        continue;
      case RFBEncoding::desktopSize:
        resize(r.width, r.height);
        whole = true;
        continue;
      case RFBEncoding::cursor: {
        // Cursor pixels arrive in the session's pixel format, hence the decoder's format. An empty
        // shape is passed on to onCursor as an absent cursor.
        RFB_TRY(shape, RFBCursor::read(r, reader_, decoder_.format));
        std::optional<RemoteCursor> cursor;
        if (shape) cursor = RemoteCursor{shape->image, shape->hotSpot};
        if (onCursor) onCursor(cursor);
        continue;
      }
      default:
        break;
    }
    RFB_TRY(known, decoder_.decode(enc, r, reader_, buffer_));
    if (!known) return std::unexpected(RFBError::protocolError(QStringLiteral("encoding %1").arg(enc)));
    // Grows a single bounding box: 10 × 10 areas at 0,0 and 100,50 are reported as 110 × 60 from
    // 0,0.
    if (r.width > 0 && r.height > 0) dirty = dirty ? dirty->united(r.rect()) : r.rect();
  }
  if (dirty && onUpdate) onUpdate(whole ? QRectF(0, 0, buffer_.width(), buffer_.height()) : *dirty);
  // The request sent at the top still carried the old size, so another one has to cover the new
  // area.
  if (whole) RFB_CHECK(requestUpdate(true));
  return {};
}

// The rectangle's header fields are reused here: x is the reason, y the status, and width and
// height the desktop size. The arrival of this rectangle is also what enables sendDesktopSize.
std::expected<void, RFBError> RFBClient::readExtendedDesktopSize(const RFBRectangle& r, bool& whole) {
  supportsDesktopResize_ = true;
  RFB_TRY(number, reader_.u8());
  RFB_CHECK(reader_.readData(3));
  std::vector<Screen> list;
  list.reserve(number);
  // Each screen takes 16 bytes. All of them are read before the status is looked at, since a
  // refusal carries the list as well.
  for (unsigned i = 0; i < number; ++i) {
    Screen s;
    RFB_TRY(id, reader_.u32());
    RFB_TRY(sx, reader_.u16());
    RFB_TRY(sy, reader_.u16());
    RFB_TRY(sw, reader_.u16());
    RFB_TRY(sh, reader_.u16());
    RFB_TRY(flags, reader_.u32());
    s = {id, sx, sy, sw, sh, flags};
    list.push_back(s);
  }
  {
    std::lock_guard guard(requestLock_);
    screens_ = std::move(list);
  }
  const int reason = r.x;
  const int status = r.y;
  if (reason == 1 && status != 0) return {};  // our own request, refused
  // A change of screen layout at the same size needs neither a new buffer nor a full redraw.
  if (r.width != buffer_.width() || r.height != buffer_.height()) {
    resize(r.width, r.height);
    whole = true;
  }
  return {};
}

void RFBClient::resize(int width, int height) {
  if (width < 1 || width > maxDesktopSide || height < 1 || height > maxDesktopSide) return;
  // The request size follows only after the buffer has taken the new size, so updates are not
  // requested for an area the buffer lacks. onResize runs outside the lock, so it may call back
  // into methods that take it.
  if (!buffer_.resize(width, height)) return;
  {
    std::lock_guard guard(requestLock_);
    requestSize_ = {width, height};
  }
  if (onResize) onResize(width, height);
}

std::expected<void, RFBError> RFBClient::readServerCutText() {
  RFB_CHECK(reader_.readData(3));
  RFB_TRY(word, reader_.u32());
  const auto length = static_cast<int32_t>(word);
  // A negative length marks the extended form: 0xFFFFFFF0 is -16, so 16 bytes follow. Widening to
  // 64 bits first lets the lowest 32-bit value be negated without overflow.
  if (length < 0) return readExtendedClipboard(static_cast<uint32_t>(-static_cast<int64_t>(length)));
  if (word > ExtendedClipboard::maxSize) return std::unexpected(RFBError::tooLarge(QStringLiteral("clipboard")));
  RFB_TRY(bytes, reader_.readData(word));
  if (onCutText) onCutText(withLineFeeds(decodeLegacyCutText(bytes)));
  return {};
}

std::expected<void, RFBError> RFBClient::readExtendedClipboard(uint32_t size) {
  using namespace ExtendedClipboard;
  // The size includes the 4 flag bytes, so the lower limit keeps size - 4 from wrapping around.
  if (size < 4 || size > maxSize) return std::unexpected(RFBError::tooLarge(QStringLiteral("clipboard")));
  RFB_TRY(flags, reader_.u32());
  RFB_TRY(payload, reader_.readData(size - 4));

  if (flags & caps) {
    supportsExtendedClipboard_ = true;
    RFBWriter limit;
    limit.u32(maxSize);
    // The reply lists the supported actions with text as the one format, followed by the size
    // limit for it.
    RFB_CHECK(sendExtendedClipboard(caps | request | peek | notify | provide | text, limit.bytes));
  } else if (flags & provide) {
    if (!(flags & text)) return {};
    // Each provide message is a zlib stream of its own, so no inflater state is carried over. The
    // output limit leaves 4 bytes for the length prefix.
    ZlibInflater inflater;
    RFB_TRY(data, inflater.inflate(payload, std::nullopt, size_t{maxSize} + 4, "clipboard"));
    if (data.size() < 4) return std::unexpected(RFBError::protocolError(QStringLiteral("clipboard data short")));
    const uint32_t n = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    if (data.size() - 4 < n) return std::unexpected(RFBError::protocolError(QStringLiteral("clipboard length")));
    size_t textLength = n;
    // The length counts a closing NUL: 00 00 00 06 before "hello" and its NUL gives 6, and 5 bytes
    // are kept.
    if (textLength > 0 && data[4 + textLength - 1] == 0) --textLength;
    if (onCutText) {
      onCutText(withLineFeeds(QString::fromUtf8(reinterpret_cast<const char*>(data.data() + 4),
                                                static_cast<qsizetype>(textLength))));
    }
  } else if (flags & request) {
    // sendCutText can replace the announced text, so a copy is taken under the lock and the
    // sending is done without it.
    std::optional<QString> announced;
    {
      std::lock_guard guard(clipboardLock_);
      announced = announcedClipboard_;
    }
    if (announced) {
      QString crlf = *announced;
      crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
      const QByteArray utf8 = crlf.toUtf8();
      RFBWriter plain;
      // The wire form uses CR LF and a counted NUL: "a\nb" becomes 4 bytes and a length of 5.
      plain.u32(static_cast<uint32_t>(utf8.size() + 1));
      plain.append(bytesOf(utf8));
      plain.u8(0);
      RFB_CHECK(sendExtendedClipboard(provide | text, ZlibDeflate::compress(plain.bytes)));
    }
  } else if (flags & peek) {
    bool has;
    {
      std::lock_guard guard(clipboardLock_);
      has = announcedClipboard_.has_value();
    }
    // A peek asks what is available, so the answer names the text format only when something has
    // been announced.
    RFB_CHECK(sendExtendedClipboard(has ? (notify | text) : notify, {}));
  }
  // A notify brings no data. This requests the text, which then arrives as a provide message.
  if ((flags & notify) && (flags & text)) RFB_CHECK(sendExtendedClipboard(request | text, {}));
  return {};
}

std::expected<void, RFBError> RFBClient::sendExtendedClipboard(uint32_t flags, std::span<const uint8_t> payload) {
  RFBWriter w;
  w.u8(raw(RFBClientMessage::clientCutText));
  w.u8(0);
  w.u8(0);
  w.u8(0);
  // The negated length marks the extended form and includes the flags: an empty payload gives -4,
  // one of 20 bytes -24.
  w.s32(-static_cast<int32_t>(4 + payload.size()));
  w.u32(flags);
  w.append(payload);
  return send(w.bytes);
}

// With the extended form the text is only stored and announced here; it leaves when the server
// requests it. The older form sends it at once, with a positive length.
std::expected<void, RFBError> RFBClient::sendCutText(const QString& text) {
  if (supportsExtendedClipboard()) {
    {
      std::lock_guard guard(clipboardLock_);
      announcedClipboard_ = text;
    }
    return sendExtendedClipboard(ExtendedClipboard::notify | ExtendedClipboard::text, {});
  }
  QString crlf = text;
  crlf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  const std::vector<uint8_t> bytes = encodeLegacyCutText(crlf);
  RFBWriter w;
  w.u8(raw(RFBClientMessage::clientCutText));
  w.u8(0);
  w.u8(0);
  w.u8(0);
  w.u32(static_cast<uint32_t>(bytes.size()));
  w.append(bytes);
  return send(w.bytes);
}

std::expected<void, RFBError> RFBClient::sendKey(uint32_t keysym, bool down) {
  RFBWriter w;
  w.u8(raw(RFBClientMessage::keyEvent));
  w.u8(down ? 1 : 0);
  w.u16(0);
  w.u32(keysym);
  return send(w.bytes);
}

std::expected<void, RFBError> RFBClient::sendPointer(uint8_t mask, int x, int y) {
  RFBWriter w;
  w.u8(raw(RFBClientMessage::pointerEvent));
  w.u8(mask);
  w.u16(clampU16(x));
  w.u16(clampU16(y));
  return send(w.bytes);
}

// Only asks for the size: the buffer changes when the server's answer reaches
// readExtendedDesktopSize. Until the server has sent such a rectangle, this returns success
// without sending.
std::expected<void, RFBError> RFBClient::sendDesktopSize(int width, int height) {
  if (!supportsDesktopResize()) return {};
  Screen first;
  {
    std::lock_guard guard(requestLock_);
    if (!screens_.empty()) first = screens_.front();
  }
  const uint16_t w16 = clampU16(width);
  const uint16_t h16 = clampU16(height);
  RFBWriter w;
  w.u8(raw(RFBClientMessage::setDesktopSize));
  w.u8(0);
  w.u16(w16);
  w.u16(h16);
  // Describes a single screen covering the whole desktop, which keeps the id and flags of the
  // first known screen.
  w.u8(1);
  w.u8(0);
  w.u32(first.id);
  w.u16(0);
  w.u16(0);
  w.u16(w16);
  w.u16(h16);
  w.u32(first.flags);
  return send(w.bytes);
}

}  // namespace corvane::vnc
