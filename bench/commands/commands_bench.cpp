// Prints what one command costs through runCommand, through a bare
// posix_spawnp + waitpid, through popen + pclose and through fork + exec, in
// this process as it is and again once it holds a large, touched heap.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "unique/readers.h"

extern "C" char** environ;

namespace {

struct Options {
  long heapGb = 4;
  int runs = 30;
};

struct CommandCase {
  const char* line;
  // The program and arguments that the line runs, for the plain ways.
  std::vector<std::string> args;
};

void printUsage() {
  std::fprintf(stderr, "usage: quillmar-bench-commands [--heap-gb N] [--runs N]\n");
}

bool parseNumber(const char* text, long low, long* value) {
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low) return false;
  *value = parsed;
  return true;
}

// 0 on success, else the exit status for a misuse.
int parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (name != "--heap-gb" && name != "--runs") {
      std::fprintf(stderr, "quillmar-bench-commands: unknown option %s\n", argv[i]);
      printUsage();
      return 2;
    }
    long value = 0;
    if (i + 1 >= argc || !parseNumber(argv[i + 1], name == "--runs" ? 1 : 0, &value)) {
      std::fprintf(stderr, "quillmar-bench-commands: bad or missing value for %s\n", argv[i]);
      printUsage();
      return 2;
    }
    if (name == "--heap-gb") {
      options->heapGb = value;
    } else {
      options->runs = static_cast<int>(value);
    }
  }
  return 0;
}

double nowMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::vector<char*> argvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void spawnAndWait(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = argvOf(args);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void popenAndClose(const char* line) {
  FILE* pipe = popen(line, "r");
  if (pipe == nullptr) return;
  char chunk[128];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
  }
  pclose(pipe);
}

void forkAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv = argvOf(args);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

void measure(const char* line, const char* way, int runs, const std::function<void()>& call) {
  call();  // warm the page cache and the program's libraries
  std::vector<double> costs;
  for (int i = 0; i < runs; ++i) {
    double start = nowMicros();
    call();
    costs.push_back(nowMicros() - start);
  }
  std::sort(costs.begin(), costs.end());
  double sum = 0;
  for (double cost : costs) sum += cost;
  std::printf("%-28s %-22s %6d %12.1f %12.1f %12.1f\n", line, way, runs, costs[costs.size() / 2],
              sum / static_cast<double>(runs), costs.back());
}

void measureAll(const std::vector<CommandCase>& cases, int runs) {
  std::printf("%-28s %-22s %6s %12s %12s %12s\n", "command", "way", "runs", "median_us", "mean_us",
              "max_us");
  for (const CommandCase& c : cases) {
    measure(c.line, "runCommand", runs, [&] { quillmar::runCommand(c.args); });
    measure(c.line, "posix_spawnp+waitpid", runs, [&] { spawnAndWait(c.args); });
    measure(c.line, "popen+pclose", runs, [&] { popenAndClose(c.line); });
    measure(c.line, "fork+exec+waitpid", runs, [&] { forkAndWait(c.args); });
  }
}

long availableMemoryGb() {
  FILE* meminfo = std::fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
  }
  std::fclose(meminfo);
  return kb < 0 ? -1 : kb / (1024 * 1024);
}

// A heap of `gb` GiB with every page written, or null when it cannot be had
// without risking the machine.
void* touchedHeap(long gb, size_t* size) {
  long available = availableMemoryGb();
  if (available >= 0 && available < gb + 1) {
    std::printf("heap of %ld GB: only %ld GB available, skipped\n", gb, available);
    return nullptr;
  }
  *size = static_cast<size_t>(gb) << 30;
  void* heap = mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heap == MAP_FAILED) {
    std::printf("heap of %ld GB: allocation failed (%s), skipped\n", gb, std::strerror(errno));
    return nullptr;
  }
  long page = sysconf(_SC_PAGESIZE);
  for (size_t at = 0; at < *size; at += static_cast<size_t>(page)) {
    static_cast<volatile char*>(heap)[at] = 1;
  }
  return heap;
}

// The host getprop is built next to this program.
void putOwnDirectoryOnPath() {
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  char* slash = std::strrchr(self, '/');
  if (slash == nullptr) return;
  *slash = '\0';
  const char* path = std::getenv("PATH");
  std::string value = std::string(self) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  setenv("PATH", value.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (int status = parseOptions(argc, argv, &options); status != 0) return status;
  putOwnDirectoryOnPath();

  const std::vector<CommandCase> cases = {
      {"getprop ro.product.model", {"getprop", "ro.product.model"}},
      {"uname -m", {"uname", "-m"}},
      {"uname -m 2>/dev/null", {"/bin/sh", "-c", "uname -m 2>/dev/null"}},
  };

  std::printf("heap: none\n");
  measureAll(cases, options.runs);

  if (options.heapGb == 0) return 0;
  size_t size = 0;
  void* heap = touchedHeap(options.heapGb, &size);
  if (heap == nullptr) return 0;
  std::printf("\nheap: %ld GB touched\n", options.heapGb);
  measureAll(cases, options.runs);
  munmap(heap, size);
  return 0;
}
