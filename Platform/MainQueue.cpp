#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#if defined(__SANITIZE_THREAD__)
// Qt's event queue locks with futexes ThreadSanitizer cannot see. The hand-over of a posted call is
// told to it: everything the poster did happens before the call runs, and the queue's own copying
// of the call inside Qt is not checked.
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace corvane::platform {

namespace {

#if defined(__SANITIZE_THREAD__)
char handOver;
void postedBy() { __tsan_release(&handOver); }
void runsAfterPoster() { __tsan_acquire(&handOver); }
void ignoreBegin() { __tsan_ignore_thread_begin(); }
void ignoreEnd() { __tsan_ignore_thread_end(); }
#else
void postedBy() {}
void runsAfterPoster() {}
void ignoreBegin() {}
void ignoreEnd() {}
#endif

}  // namespace

void postToMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    return;  // no event loop any more: the process is ending
  }
  postedBy();
  ignoreBegin();
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn)] {
        runsAfterPoster();
        fn();
      },
      Qt::QueuedConnection);
  ignoreEnd();
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace corvane::platform
