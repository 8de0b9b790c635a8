// Clang's thread-safety annotations, and a mutex that carries them. With
// -Wthread-safety (on in every clang build of the tree) clang checks at compile time that
// a member marked LTS_GUARDED_BY(m) is touched only with m held, that a function marked
// LTS_REQUIRES(m) is called only with m held, and that a scope releases what it acquired.
// On other compilers the macros are empty and Mutex is a plain std::mutex.
//
//   mutable Mutex mutex_;
//   std::string text_ LTS_GUARDED_BY(mutex_);
//   void trim() LTS_REQUIRES(mutex_);      // called with mutex_ held
//   { MutexLock lock(mutex_); trim(); }
#ifndef LTS_SYNC_MUTEX_H_
#define LTS_SYNC_MUTEX_H_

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
#define LTS_EXCLUDES(...) LTS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

namespace kora {
namespace sync {

// std::mutex as a capability that clang's analysis follows.
class LTS_CAPABILITY("mutex") Mutex {
 public:
  void lock() LTS_ACQUIRE() { mutex_.lock(); }
  void unlock() LTS_RELEASE() { mutex_.unlock(); }

 private:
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

}  // namespace sync
}  // namespace kora

#endif  // LTS_SYNC_MUTEX_H_
