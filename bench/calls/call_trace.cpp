// Where a call's time goes, seen from outside the library: preloaded into
// the benchmark's JVM, this takes the calling thread's clone() and ppoll()
// calls on their way to the C library and adds up the time spent in each.
// In clone() the thread waits while a vfork-style child starts a command;
// in a ppoll() that may wait, it waits for commands to print or exit. The
// rest of a call is the JVM-side work (framework and companion calls, JSON,
// sealing) and the library's own.
#include <dlfcn.h>
#include <jni.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);
using PpollFunction = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);

long tracedThread = 0;
long long spawnNs = 0;
long long waitNs = 0;
long long spawns = 0;
long long waits = 0;

long long nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool traced() { return tracedThread != 0 && syscall(SYS_gettid) == tracedThread; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int clone(int (*entry)(void*), void* stack,
                                                            int flags, void* argument, ...) {
  static const auto real = reinterpret_cast<CloneFunction>(dlsym(RTLD_NEXT, "clone"));
  va_list more;
  va_start(more, argument);
  void* parentTid = va_arg(more, void*);
  void* tls = va_arg(more, void*);
  void* childTid = va_arg(more, void*);
  va_end(more);
  if (!traced()) return real(entry, stack, flags, argument, parentTid, tls, childTid);
  long long start = nowNs();
  int pid = real(entry, stack, flags, argument, parentTid, tls, childTid);
  spawnNs += nowNs() - start;
  ++spawns;
  return pid;
}

extern "C" __attribute__((visibility("default"))) int ppoll(pollfd* fds, nfds_t count,
                                                            const timespec* timeout,
                                                            const sigset_t* mask) {
  static const auto real = reinterpret_cast<PpollFunction>(dlsym(RTLD_NEXT, "ppoll"));
  bool mayWait = timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
  if (!mayWait || !traced()) return real(fds, count, timeout, mask);
  long long start = nowNs();
  int ready = real(fds, count, timeout, mask);
  waitNs += nowNs() - start;
  ++waits;
  return ready;
}

// quillmar.bench.CallTrace: begin() before a call, take() after it:
// {nanoseconds in clone, clones, nanoseconds waiting in ppoll, waits}.
extern "C" JNIEXPORT void JNICALL Java_quillmar_bench_CallTrace_begin(JNIEnv*, jclass) {
  // The commands that a call starts must not load this library too.
  unsetenv("LD_PRELOAD");
  tracedThread = syscall(SYS_gettid);
  spawnNs = waitNs = spawns = waits = 0;
}

extern "C" JNIEXPORT jlongArray JNICALL Java_quillmar_bench_CallTrace_take(JNIEnv* env, jclass) {
  tracedThread = 0;
  jlong values[] = {spawnNs, spawns, waitNs, waits};
  jlongArray result = env->NewLongArray(4);
  if (result != nullptr) env->SetLongArrayRegion(result, 0, 4, values);
  return result;
}
