// The system calls that the seccomp filter of app processes lets through only
// from some Android release on: below it, making one kills the app. Each use
// of one is guarded by appsMayMake() with its row. The Android check
// (scripts/android-check) reads these rows, holds each level against the
// app system-call lists of every release, and each use against its row.
#pragma once

#if defined(__ANDROID__)
#include <android/api-level.h>
#endif

namespace quillmar {

enum class GatedCall { kCloseRange, kPidfdOpen };

struct GatedCallRow {
  GatedCall call;
  const char* name;   // as <sys/syscall.h> names it, after SYS_
  int firstApiLevel;  // the first API level at which apps may make it
  const char* why;    // what it is made for, and what serves without it
};

inline constexpr GatedCallRow kGatedCalls[] = {
    {GatedCall::kCloseRange, "close_range", 33,
     "closes a command's inherited descriptors at once; else its child lists /proc/self/fd"},
    {GatedCall::kPidfdOpen, "pidfd_open", 30,
     "a descriptor readable once a command exits; else its start time tells it from a reuse"},
};

constexpr bool rowsInOrder() {
  int index = 0;
  for (const GatedCallRow& row : kGatedCalls) {
    if (static_cast<int>(row.call) != index++) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "one row per GatedCall, in its order");

// Whether apps may make the call on this device. Asked by the caller, never
// in a command's child: the device's API level is read from a system property.
inline bool appsMayMake(GatedCall call) {
#if defined(__ANDROID__)
  return android_get_device_api_level() >= kGatedCalls[static_cast<int>(call)].firstApiLevel;
#else
  static_cast<void>(call);
  return true;
#endif
}

}  // namespace quillmar
