// System calls made without the C library, for the processes a command's
// start makes.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <type_traits>

#include "unique/child_code.h"

namespace quillmar {

// The child that becomes the command runs beside the caller, on the caller's
// memory, until it execs: it makes its system calls without the C library,
// whose syscall() would store a failure's code in the caller's errno (the
// child shares the caller's thread registers, and so its thread-local data).
// Failures come back as -errno. Where there is no such call here, the child
// runs as vfork() does, with the caller waiting, and the C library's serves.
namespace direct {

#if defined(__x86_64__) || defined(__aarch64__) || defined(__arm__) || defined(__i386__)
inline constexpr bool kBesideCaller = true;

QUILLMAR_CHILD_INLINE inline long call4(long number, long a, long b, long c, long d) {
#if defined(__x86_64__)
  long result;
  register long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#elif defined(__arm__)
  // r7 may be the frame pointer: it is saved around the call by hand.
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = number;
  asm volatile("mov r5, r7\n\tmov r7, r4\n\tsvc 0\n\tmov r7, r5"
               : "+r"(r0)
               : "r"(r1), "r"(r2), "r"(r3), "r"(r4)
               : "r5", "memory");
  return r0;
#else  // __i386__; ebx may hold the GOT pointer: it is swapped in and out by hand.
  long result;
  asm volatile("xchg %%edi, %%ebx\n\tint $0x80\n\txchg %%edi, %%ebx"
               : "=a"(result)
               : "a"(number), "D"(a), "c"(b), "d"(c), "S"(d)
               : "memory");
  return result;
#endif
}

#else
inline constexpr bool kBesideCaller = false;

inline long call4(long number, long a, long b, long c, long d) {
  long result = ::syscall(number, a, b, c, d);
  return result == -1 ? -errno : result;
}
#endif

template <typename T>
QUILLMAR_CHILD_INLINE inline long word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<long>(value);
  } else if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else {
    return static_cast<long>(value);
  }
}

// As syscall(), with -errno for a failure. An object, so that the system
// call checks of the Android build read its uses, not its definition.
struct SystemCall {
  template <typename... Args>
  QUILLMAR_CHILD_INLINE long operator()(long number, Args... args) const {
    static_assert(sizeof...(Args) <= 4, "four arguments at most");
    long words[4] = {word(args)...};
    return call4(number, words[0], words[1], words[2], words[3]);
  }
};
// NOLINTNEXTLINE(readability-identifier-naming): it stands in for syscall()
inline constexpr SystemCall syscall;

}  // namespace direct
}  // namespace quillmar
