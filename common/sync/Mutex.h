// Clang's thread-safety annotations, a mutex that carries them and a condition variable
// that waits on it. With -Wthread-safety (on in every clang build of the tree) clang checks
// at compile time that a member marked LTS_GUARDED_BY(m) is touched only with m held, that
// a function marked LTS_REQUIRES(m) is called only with m held, and that a scope releases
// what it acquired. On other compilers the macros are empty and Mutex is a plain std::mutex.
//
//   mutable Mutex mutex_;
//   CondVar changed_;
//   std::string text_ LTS_GUARDED_BY(mutex_);
//   void trim() LTS_REQUIRES(mutex_);      // called with mutex_ held
//   { MutexLock lock(mutex_); trim(); }
//   { MutexLock lock(mutex_); while (text_.empty()) changed_.wait(mutex_); }
//
// A lambda the analysis must see under a lock says so itself, as a function does:
//   write([&](Database* db) LTS_REQUIRES(writerMutex_) { ... });
// and the function that calls it holds the mutex, or the analysis reports the call.
#ifndef LTS_SYNC_MUTEX_H_
#define LTS_SYNC_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LTS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LTS_THREAD_ANNOTATION(x)
#endif

#define LTS_CAPABILITY(name) LTS_THREAD_ANNOTATION(capability(name))
#define LTS_SCOPED_CAPABILITY LTS_THREAD_ANNOTATION(scoped_lockable)
#define LTS_GUARDED_BY(m) LTS_THREAD_ANNOTATION(guarded_by(m))
#define LTS_PT_GUARDED_BY(m) LTS_THREAD_ANNOTATION(pt_guarded_by(m))
#define LTS_REQUIRES(...) LTS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LTS_ACQUIRE(...) LTS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LTS_RELEASE(...) LTS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LTS_TRY_ACQUIRE(...) LTS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define LTS_EXCLUDES(...) LTS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function after whose call the analysis takes `x` as held: for a mutex reached by two
// paths (one object's mutex that guards another's members), called where it is held.
#define LTS_ASSERT_CAPABILITY(x) LTS_THREAD_ANNOTATION(assert_capability(x))

namespace kora {
namespace sync {

// std::mutex as a capability that clang's analysis follows.
class LTS_CAPABILITY("mutex") Mutex {
 public:
  void lock() LTS_ACQUIRE() { mutex_.lock(); }
  void unlock() LTS_RELEASE() { mutex_.unlock(); }
  // Takes the mutex when no other thread holds it; true when it did.
  bool tryLock() LTS_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for the scope, as std::lock_guard does.
class LTS_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) LTS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() LTS_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable that waits on a Mutex the caller holds: a wait releases it, and
// takes it back before it returns. A wait may end without a signal, so a caller tests its
// condition in a loop, where the analysis sees the guarded data read under the mutex:
//   while (!ready_) readyChanged_.wait(mutex_);
// Signals may be given with or without the mutex held.
class CondVar {
 public:
  void wait(Mutex& mutex) LTS_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    changed_.wait(lock);
    lock.release();
  }
  // Waits at most until `deadline`; false when it has passed.
  template <typename Clock, typename Duration>
  bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      LTS_REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool signalled = changed_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  // Waits at most `timeout`; false when it has passed.
  template <typename Rep, typename Period>
  bool waitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& timeout)
      LTS_REQUIRES(mutex) {
    return waitUntil(mutex, std::chrono::steady_clock::now() + timeout);
  }
  // Wakes one waiter, or all.
  void signal() { changed_.notify_one(); }
  void signalAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace sync
}  // namespace kora

#endif  // LTS_SYNC_MUTEX_H_
