// ThreadSanitizer builds only: QMutex locks and unlocks inside libQt5Core
// through futexes, which the sanitizer cannot see, so every member guarded
// by a QMutex would be reported as a race. The test programs define
// QMutex's out-of-line lock functions themselves, call Qt's own through the
// dynamic linker and tell the sanitizer about the acquire and the release.
// Qt's calls inside its own library stay bound to its own code; only the
// program's locks pass through here.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIV_TSAN_QMUTEX 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KIV_TSAN_QMUTEX 1
#endif

#ifdef KIV_TSAN_QMUTEX

#include <QMutex>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace {

template <typename F> F qtCore(const char* symbol) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

using LockFn = void (*)(QMutex*);
using TryLockFn = bool (*)(QMutex*, int);
using UnlockFn = void (*)(QMutex*);

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT {
    static const LockFn real = qtCore<LockFn>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT {
    static const TryLockFn real = qtCore<TryLockFn>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept {
    static const UnlockFn real = qtCore<UnlockFn>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    real(this);
}

#endif
