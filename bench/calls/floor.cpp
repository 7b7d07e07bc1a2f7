// The floor of one call on a device: the same commands spawned bare, one
// after another, and the same files read; and the same commands run through
// popen and the shell; and the longest run of commands that must follow one
// another ("chain" lines of the plan). Serves rounds on request, so that the
// call benchmark can measure them in turn with its calls: each line "floor",
// "popen" or "chain" on standard input runs one round and answers with its
// milliseconds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Step {
  std::string verb;
  std::string argument;
};

std::vector<Step> readPlan(const char* path) {
  std::vector<Step> steps;
  std::ifstream in(path);
  std::string line;
  std::string self = std::to_string(getpid());
  std::string parent = std::to_string(getppid());
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    Step step{line.substr(0, space), line.substr(space + 1)};
    if (step.argument == "/proc/self/cmdline") step.argument = "/proc/" + self + "/cmdline";
    if (step.argument == "/proc/parent/cmdline") step.argument = "/proc/" + parent + "/cmdline";
    steps.push_back(step);
  }
  return steps;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

void drain(int fd) {
  char buffer[4096];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

void spawnBare(const std::string& line) {
  std::vector<std::string> argv = words(line);
  std::vector<char*> args;
  for (std::string& word : argv) args.push_back(word.data());
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (error == 0) {
    drain(fds[0]);
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
}

void runPopen(const std::string& line) {
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return;
  char buffer[128];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
  }
  pclose(pipe);
}

void readWhole(const std::string& path) {
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, file) != nullptr) {
  }
  fclose(file);
}

template <typename Run>
double roundMilliseconds(const std::vector<Step>& steps, Run run, bool chainOnly = false) {
  auto start = std::chrono::steady_clock::now();
  for (const Step& step : steps) {
    struct stat status;
    if (chainOnly) {
      if (step.verb == "chain") run(step.argument);
      continue;
    }
    if (step.verb == "run") run(step.argument);
    if (step.verb == "read") readWhole(step.argument);
    if (step.verb == "stat") stat(step.argument.c_str(), &status);
  }
  std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(
        stderr,
        "usage: quillmar-bench-floor PLAN  (then \"floor\", \"popen\" or \"chain\" lines)\n");
    return 2;
  }
  std::vector<Step> steps = readPlan(argv[1]);
  if (steps.empty()) {
    std::fprintf(stderr, "quillmar-bench-floor: empty plan\n");
    return 2;
  }
  char request[32];
  while (std::fgets(request, sizeof request, stdin) != nullptr) {
    std::string way(request);
    double milliseconds = -1;
    if (way == "floor\n") milliseconds = roundMilliseconds(steps, spawnBare);
    if (way == "popen\n") milliseconds = roundMilliseconds(steps, runPopen);
    if (way == "chain\n") milliseconds = roundMilliseconds(steps, spawnBare, true);
    std::printf("%.3f\n", milliseconds);
    std::fflush(stdout);
  }
  return 0;
}
