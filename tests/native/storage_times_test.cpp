#include "unique/storage_times.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tests/native/test_support.h"

namespace quillmar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

void setAccessTime(const std::string& path, time_t seconds, long nanoseconds, int flags = 0) {
  timespec times[2] = {{seconds, nanoseconds}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path;
}

struct TimeCase {
  const char* zone;
  long nanoseconds;
  const char* expected;
};

TEST(PathAccessTimeText, LocalDateThenPaddedEpochTime) {
  const TimeCase cases[] = {
      {"UTC0", 123456789, "2020-09-13 12:26:40#1600000000.123456789"},
      {"UTC0", 5, "2020-09-13 12:26:40#1600000000.000000005"},
      {"UTC0", 0, "2020-09-13 12:26:40#1600000000.000000000"},
      {"JST-9", 5, "2020-09-13 21:26:40#1600000000.000000005"},
      {"<-03>3", 5, "2020-09-13 09:26:40#1600000000.000000005"},
  };
  TempDir dir;
  std::string path = dir.file("dir");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  for (const TimeCase& c : cases) {
    ScopedEnv zone("TZ", c.zone);
    tzset();
    setAccessTime(path, 1600000000, c.nanoseconds);
    EXPECT_EQ(pathAccessTimeText(path), c.expected) << c.zone << " " << c.nanoseconds;
  }
  tzset();
}

TEST(PathAccessTimeText, FollowsSymbolicLinks) {
  ScopedEnv zone("TZ", "UTC0");
  tzset();
  TempDir dir;
  std::string target = dir.file("target");
  std::string link = dir.file("link");
  testing::writeFile(target, "x");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  setAccessTime(target, 1600000000, 1);
  setAccessTime(link, 1500000000, 2, AT_SYMLINK_NOFOLLOW);
  EXPECT_EQ(pathAccessTimeText(link), "2020-09-13 12:26:40#1600000000.000000001");
}

TEST(PathAccessTimeText, UnreadableStatusGivesNothing) {
  TempDir dir;
  std::string dangling = dir.file("dangling");
  ASSERT_EQ(symlink(dir.file("missing").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(pathAccessTimeText(dir.file("missing")), "");
  EXPECT_EQ(pathAccessTimeText(dangling), "");
  EXPECT_EQ(pathAccessTimeText(""), "");
}

}  // namespace
}  // namespace quillmar
