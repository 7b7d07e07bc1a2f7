// Prints what one command costs through runCommand, through a bare
// posix_spawnp + waitpid, through popen + pclose and through fork + exec, in
// a process as it is and in one that holds a large, touched heap. Two worker
// processes, one of each kind, take the measurements in turn: every run goes
// through each command, each way and each worker before the next run starts,
// and the medians are printed.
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

#include "tests/native/command_runs.h"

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

using Way = std::function<void(const CommandCase&)>;

const std::vector<std::pair<const char*, Way>>& ways() {
  static const std::vector<std::pair<const char*, Way>> all = {
      {"runCommand", [](const CommandCase& c) { quillmar::testing::runCommand(c.args); }},
      {"posix_spawnp+waitpid", [](const CommandCase& c) { spawnAndWait(c.args); }},
      {"popen+pclose", [](const CommandCase& c) { popenAndClose(c.line); }},
      {"fork+exec+waitpid", [](const CommandCase& c) { forkAndWait(c.args); }},
  };
  return all;
}

// A worker answers each request (case and way, two ints) with the
// microseconds that one run took.
struct Worker {
  pid_t pid = -1;
  int requests = -1;
  int answers = -1;
};

void serve(const std::vector<CommandCase>& cases, int requests, int answers) {
  int request[2];
  while (read(requests, request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
    double start = nowMicros();
    ways()[static_cast<size_t>(request[1])].second(cases[static_cast<size_t>(request[0])]);
    double cost = nowMicros() - start;
    if (write(answers, &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) return;
  }
}

// Starts a worker, holding a touched heap of `heapGb` GiB when not 0.
Worker startWorker(const std::vector<CommandCase>& cases, long heapGb) {
  int toWorker[2];
  int fromWorker[2];
  Worker worker;
  if (pipe(toWorker) != 0 || pipe(fromWorker) != 0) return worker;
  worker.pid = fork();
  if (worker.pid == 0) {
    // Only its own two ends, so that every other worker sees its pipes end.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
      if (fd != toWorker[0] && fd != fromWorker[1]) close(fd);
    }
    size_t size = 0;
    void* heap = heapGb > 0 ? touchedHeap(heapGb, &size) : nullptr;
    double ready = heapGb > 0 && heap == nullptr ? -1 : 0;
    if (write(fromWorker[1], &ready, sizeof ready) == static_cast<ssize_t>(sizeof ready) &&
        ready == 0) {
      serve(cases, toWorker[0], fromWorker[1]);
    }
    _exit(0);
  }
  close(toWorker[0]);
  close(fromWorker[1]);
  worker.requests = toWorker[1];
  worker.answers = fromWorker[0];
  double ready = -1;
  if (read(worker.answers, &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready) ||
      ready != 0) {
    close(worker.requests);
    close(worker.answers);
    waitpid(worker.pid, nullptr, 0);
    worker.pid = -1;
  }
  return worker;
}

double ask(const Worker& worker, int caseIndex, int wayIndex) {
  int request[2] = {caseIndex, wayIndex};
  double cost = -1;
  if (write(worker.requests, request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
      read(worker.answers, &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) {
    return -1;
  }
  return cost;
}

void stopWorker(const Worker& worker) {
  if (worker.pid < 0) return;
  close(worker.requests);
  close(worker.answers);
  waitpid(worker.pid, nullptr, 0);
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int main(int argc, char** argv) {
  Options options;
  if (int status = parseOptions(argc, argv, &options); status != 0) return status;
  putOwnDirectoryOnPath();

  const std::vector<CommandCase> cases = {
      {"getprop ro.product.model", {"getprop", "ro.product.model"}},
      {"uname -m", {"uname", "-m"}},
      {"uname -m 2>/dev/null", {"/bin/sh", "-c", "uname -m 2>/dev/null"}},
  };

  std::vector<Worker> workers = {startWorker(cases, 0)};
  if (options.heapGb > 0) {
    Worker heavy = startWorker(cases, options.heapGb);
    if (heavy.pid > 0) workers.push_back(heavy);
  }
  const size_t wayCount = ways().size();
  // costs[worker][case][way]: one value per run
  std::vector<std::vector<std::vector<std::vector<double>>>> costs(
      workers.size(), std::vector<std::vector<std::vector<double>>>(
                          cases.size(), std::vector<std::vector<double>>(wayCount)));
  for (int run = -1; run < options.runs; ++run) {  // run -1 warms the caches
    for (size_t c = 0; c < cases.size(); ++c) {
      for (size_t w = 0; w < wayCount; ++w) {
        for (size_t k = 0; k < workers.size(); ++k) {
          double cost = ask(workers[k], static_cast<int>(c), static_cast<int>(w));
          if (run >= 0) costs[k][c][w].push_back(cost);
        }
      }
    }
  }
  for (const Worker& worker : workers) stopWorker(worker);

  std::printf("%-28s %-22s %-8s %6s %12s %12s\n", "command", "way", "heap", "runs", "median_us",
              "max_us");
  for (size_t c = 0; c < cases.size(); ++c) {
    for (size_t w = 0; w < wayCount; ++w) {
      for (size_t k = 0; k < workers.size(); ++k) {
        const std::vector<double>& values = costs[k][c][w];
        char heap[16];
        std::snprintf(heap, sizeof heap, "%ld GB", k == 0 ? 0L : options.heapGb);
        std::printf("%-28s %-22s %-8s %6d %12.1f %12.1f\n", cases[c].line, ways()[w].first, heap,
                    options.runs, medianOf(values),
                    *std::max_element(values.begin(), values.end()));
      }
    }
  }
  return 0;
}
