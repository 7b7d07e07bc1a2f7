// Fixture for the system-call check. Apps may make pidfd_open from Android 11
// and close_range from Android 13; earlier releases kill them for it.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

long openPidFdUnguarded(pid_t pid) { return syscall(SYS_pidfd_open, pid, 0); }

long closeFromGuardedTooLow(int fd) {
  if (android_get_device_api_level() >= 30) return syscall(SYS_close_range, fd, ~0U, 0);
  return -1;
}
