/*
 * Defines functions under the names and signatures of libc's own, so that calls in the process
 * resolve here first. A wrapper notes the call in the tally its thread has chosen, then forwards
 * the arguments and hands back the real result unchanged. The choice is a thread-local index set
 * by watch(); the tallies are shared atomics, so watched() can read them from another thread. Heap
 * wrappers forward to glibc's __libc_ entry points, the others to addresses found through dlsym.
 * Noting comes before forwarding, so calls that fail or return at once count too.
 */
#include "bench/support/callback_watch.h"

#include <dlfcn.h>
#include <linux/futex.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <new>

// The replacement allocator pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

extern "C" {
// The heap wrappers need these direct entry points because dlsym may itself allocate: looking up
// malloc from inside malloc could recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// The values index Tally::count, so a new kind needs a larger array there.
enum Kind { kHeap, kLock, kWait, kWake };

// The alignment keeps two tallies out of the same 64-byte block, so threads counting into
// different ones do not contend. Static storage starts the counts at zero and `first` at null,
// before any constructor can allocate.
struct alignas(64) Tally {
  std::atomic<long> count[4];
  std::atomic<const char*> first;
};
Tally g_tallies[8];
// A thread starts unwatched. The constant initial value needs no code at first use, which matters
// because malloc reads this on every call.
thread_local int t_tally = -1;

inline void note(Kind kind, const char* name) {
  const int t = t_tally;
  if (t < 0) return;
  // Relaxed order is enough: each count stands alone and publishes no other data.
  g_tallies[t].count[kind].fetch_add(1, std::memory_order_relaxed);
  const char* none = nullptr;
  // The exchange succeeds only while `first` is null, so the earliest name stays. Wakes are left
  // out: a tally that saw nothing else has wakes above 0 and `first` still null.
  if (kind != kWake) g_tallies[t].first.compare_exchange_strong(none, name, std::memory_order_relaxed);
}

// The system's own function, looked up once without a guarded static (a
// guard may wait through the very calls taken over here).
template <class F>
F next(std::atomic<void*>& slot, const char* name) {
  void* p = slot.load(std::memory_order_acquire);
  if (!p) {
    // RTLD_NEXT searches past the object holding this code, so the wrapper does not find itself.
    // Two threads may both get here; they look up the same name, and the second store repeats the
    // first.
    p = dlsym(RTLD_NEXT, name);
    slot.store(p, std::memory_order_release);
  }
  return reinterpret_cast<F>(p);
}

// Gives each wrapper a slot of its own, constant-initialised and so without a guard, and a `real`
// with exactly the wrapper's signature.
#define ORVANTA_NEXT(name) \
  static std::atomic<void*> next_##name; \
  auto real = next<decltype(&::name)>(next_##name, #name)

}  // namespace

namespace orvanta::bench {

// An index outside 0–7 stops the counting, so watch(8) acts like watch(-1). The previous index is
// not kept: when an inner WatchScope ends, the thread is unwatched even if an outer one is still
// alive.
void watch(int tally) { t_tally = tally >= 0 && tally < 8 ? tally : -1; }

// An index out of range gives all zeros and a null name. Counts add up over the life of the
// process, so reusing a tally takes a reading before and after. The fields are loaded one by one
// and agree with each other only once the watched thread has stopped counting.
Watched watched(int tally) {
  Watched w;
  if (tally < 0 || tally >= 8) return w;
  const Tally& t = g_tallies[tally];
  w.heap = t.count[kHeap].load();
  w.locks = t.count[kLock].load();
  w.waits = t.count[kWait].load();
  w.wakes = t.count[kWake].load();
  w.first = t.first.load();
  return w;
}

}  // namespace orvanta::bench

// ---------------------------------------------------------------- the heap

extern "C" {

void* malloc(size_t n) {
  note(kHeap, "malloc");
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  note(kHeap, "calloc");
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  note(kHeap, "realloc");
  return __libc_realloc(p, n);
}
void free(void* p) {
  // Freeing null does nothing, so it is not counted.
  if (p) note(kHeap, "free");
  __libc_free(p);
}
void* memalign(size_t align, size_t n) {
  note(kHeap, "memalign");
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  note(kHeap, "aligned_alloc");
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  note(kHeap, "posix_memalign");
  void* p = __libc_memalign(align, n);
  // The error is the return value, and `out` is left untouched on failure.
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

void* operator new(std::size_t n) {
  note(kHeap, "operator new");
  // Calling __libc_malloc rather than malloc keeps one `new` at one count. A size of 0 asks for 1
  // byte, since operator new must return a non-null pointer even then.
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  note(kHeap, "operator new[]");
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note(kHeap, "operator new");
  return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  note(kHeap, "operator new[]");
  return __libc_malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
  note(kHeap, "operator new");
  if (void* p = __libc_memalign(static_cast<std::size_t>(a), n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  note(kHeap, "operator new[]");
  if (void* p = __libc_memalign(static_cast<std::size_t>(a), n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The deletes go through the free above, which counts them under the name "free" and skips null:
// one new and its delete make heap 2. Size and alignment can be dropped because __libc_free takes
// blocks from both malloc and memalign.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }

// ---------------------------------------------------------------- locks

extern "C" {

// The try variants share this form, so an attempt that finds the lock taken still counts as a
// lock. `noexcept` has to agree with the declarations in the pthread header.
#define ORVANTA_LOCK(name, type)          \
  int name(type* l) noexcept {            \
    note(kLock, #name);                   \
    ORVANTA_NEXT(name);                   \
    return real(l);                       \
  }
ORVANTA_LOCK(pthread_mutex_lock, pthread_mutex_t)
ORVANTA_LOCK(pthread_mutex_trylock, pthread_mutex_t)
ORVANTA_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
ORVANTA_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
ORVANTA_LOCK(pthread_rwlock_tryrdlock, pthread_rwlock_t)
ORVANTA_LOCK(pthread_rwlock_trywrlock, pthread_rwlock_t)
ORVANTA_LOCK(pthread_spin_lock, pthread_spinlock_t)
ORVANTA_LOCK(pthread_spin_trylock, pthread_spinlock_t)
#undef ORVANTA_LOCK

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) noexcept {
  note(kLock, "pthread_mutex_timedlock");
  ORVANTA_NEXT(pthread_mutex_timedlock);
  return real(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const struct timespec* t) noexcept {
  note(kLock, "pthread_mutex_clocklock");
  ORVANTA_NEXT(pthread_mutex_clocklock);
  return real(m, c, t);
}

// ---------------------------------------------------------------- waits

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  // Unlike the locks, this is a cancellation point: glibc cancels a thread by unwinding its stack,
  // which a `noexcept` here would turn into termination.
  note(kWait, "pthread_cond_wait");
  ORVANTA_NEXT(pthread_cond_wait);
  return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
  note(kWait, "pthread_cond_timedwait");
  ORVANTA_NEXT(pthread_cond_timedwait);
  return real(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t) {
  note(kWait, "pthread_cond_clockwait");
  ORVANTA_NEXT(pthread_cond_clockwait);
  return real(c, m, k, t);
}
int pthread_join(pthread_t t, void** r) {
  note(kWait, "pthread_join");
  ORVANTA_NEXT(pthread_join);
  return real(t, r);
}
int sem_wait(sem_t* s) {
  note(kWait, "sem_wait");
  ORVANTA_NEXT(sem_wait);
  return real(s);
}
int sem_timedwait(sem_t* s, const struct timespec* t) {
  note(kWait, "sem_timedwait");
  ORVANTA_NEXT(sem_timedwait);
  return real(s, t);
}
int nanosleep(const struct timespec* a, struct timespec* b) {
  note(kWait, "nanosleep");
  ORVANTA_NEXT(nanosleep);
  return real(a, b);
}
int clock_nanosleep(clockid_t c, int f, const struct timespec* a, struct timespec* b) {
  note(kWait, "clock_nanosleep");
  ORVANTA_NEXT(clock_nanosleep);
  return real(c, f, a, b);
}
int usleep(useconds_t u) {
  note(kWait, "usleep");
  ORVANTA_NEXT(usleep);
  return real(u);
}
unsigned int sleep(unsigned int s) {
  note(kWait, "sleep");
  ORVANTA_NEXT(sleep);
  return real(s);
}
int sched_yield() noexcept {
  note(kWait, "sched_yield");
  ORVANTA_NEXT(sched_yield);
  return real();
}
int poll(struct pollfd* f, nfds_t n, int t) {
  note(kWait, "poll");
  ORVANTA_NEXT(poll);
  return real(f, n, t);
}
int ppoll(struct pollfd* f, nfds_t n, const struct timespec* t, const sigset_t* s) {
  note(kWait, "ppoll");
  ORVANTA_NEXT(ppoll);
  return real(f, n, t, s);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t) {
  note(kWait, "select");
  ORVANTA_NEXT(select);
  return real(n, r, w, e, t);
}
int epoll_wait(int e, struct epoll_event* v, int n, int t) {
  note(kWait, "epoll_wait");
  ORVANTA_NEXT(epoll_wait);
  return real(e, v, n, t);
}
int epoll_pwait(int e, struct epoll_event* v, int n, int t, const sigset_t* s) {
  note(kWait, "epoll_pwait");
  ORVANTA_NEXT(epoll_pwait);
  return real(e, v, n, t, s);
}
ssize_t read(int fd, void* b, size_t n) {
  // Counted whatever the descriptor is, even when the data is already there, because the call
  // could have waited.
  note(kWait, "read");
  ORVANTA_NEXT(read);
  return real(fd, b, n);
}
ssize_t write(int fd, const void* b, size_t n) {
  note(kWait, "write");
  ORVANTA_NEXT(write);
  return real(fd, b, n);
}
ssize_t readv(int fd, const struct iovec* v, int n) {
  note(kWait, "readv");
  ORVANTA_NEXT(readv);
  return real(fd, v, n);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
  note(kWait, "writev");
  ORVANTA_NEXT(writev);
  return real(fd, v, n);
}
ssize_t send(int fd, const void* b, size_t n, int f) {
  note(kWait, "send");
  ORVANTA_NEXT(send);
  return real(fd, b, n, f);
}
ssize_t sendto(int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l) {
  note(kWait, "sendto");
  ORVANTA_NEXT(sendto);
  return real(fd, b, n, f, a, l);
}
ssize_t sendmsg(int fd, const struct msghdr* m, int f) {
  note(kWait, "sendmsg");
  ORVANTA_NEXT(sendmsg);
  return real(fd, m, f);
}
ssize_t recv(int fd, void* b, size_t n, int f) {
  note(kWait, "recv");
  ORVANTA_NEXT(recv);
  return real(fd, b, n, f);
}
ssize_t recvfrom(int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l) {
  note(kWait, "recvfrom");
  ORVANTA_NEXT(recvfrom);
  return real(fd, b, n, f, a, l);
}
ssize_t recvmsg(int fd, struct msghdr* m, int f) {
  note(kWait, "recvmsg");
  ORVANTA_NEXT(recvmsg);
  return real(fd, m, f);
}
int fsync(int fd) {
  note(kWait, "fsync");
  ORVANTA_NEXT(fsync);
  return real(fd);
}

// libstdc++'s atomic waits and notifies and its once and guard code reach
// the kernel's futex through syscall(2).
long syscall(long number, ...) noexcept {
  va_list ap;
  va_start(ap, number);
  long a[6];
  // The number of arguments actually passed is unknown, so six, the most a Linux system call
  // takes, are read and forwarded; the kernel ignores those the call does not use.
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_futex) {
    // The mask strips the private and clock flags, leaving the bare operation: a private wake is
    // 129 (128 + 1), and masking gives 1, FUTEX_WAKE.
    const int op = static_cast<int>(a[1]) & FUTEX_CMD_MASK;
    const bool wake = op == FUTEX_WAKE || op == FUTEX_WAKE_BITSET || op == FUTEX_WAKE_OP || op == FUTEX_UNLOCK_PI;
    note(wake ? kWake : kWait, wake ? "futex wake" : "futex wait");
  } else {
    // Other system calls are not told apart; each counts as a wait.
    note(kWait, "syscall");
  }
  ORVANTA_NEXT(syscall);
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
