#include "unique/storage_times.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdio>

#include "unique/readers.h"
#include "unique/storage_rows.h"

namespace quillmar {

std::string pathAccessTimeText(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  time_t seconds = status.st_atim.tv_sec;
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {};
  char date[64];
  if (strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  // time_t and long are 32 bits on some ABIs; long long holds either.
  char text[256];
  std::snprintf(text, sizeof text, "%s#%lld.%09lld", date, static_cast<long long>(seconds),
                static_cast<long long>(status.st_atim.tv_nsec));
  return text;
}

std::unique_ptr<JsonObjectRef> readStorageDirectoryTimes(JNIEnv* env) {
  std::unique_ptr<JsonObjectRef> times = newJsonObjectRef(env);
  if (!times) return nullptr;
  for (const StorageDirectory& directory : kStorageDirectories) {
    if (times->failed) break;
    if (!pathExists(directory.path)) continue;
    // Empty when stat fails after all; the writer then leaves the key out.
    putString(env, directory.key, pathAccessTimeText(directory.path), *times);
  }
  return times;
}

}  // namespace quillmar
