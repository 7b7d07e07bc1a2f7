// quillmar-reaper: runs a program as the child of a process that reaps every
// orphan below it. The library's commands are orphans by design (their
// anchor exits at once); where PID 1 does not reap (a container without an
// init, a JVM as PID 1), each would stay a zombie. This is the harness's own
// small init for the JVMs and test programs that call the library.
//
//   quillmar-reaper [--name NAME] PROGRAM [ARG...]
//
// PROGRAM is found on PATH and runs with NAME as its argv[0] when given.
// Exit status: PROGRAM's, 128 + N when signal N ended it, 127 when it could
// not be run, 2 on misuse.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kMisuse = 2;
constexpr int kNotRun = 127;
constexpr int kSignalBase = 128;
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

volatile sig_atomic_t programPid = 0;

void forward(int signalNumber) {
  if (programPid > 0) kill(programPid, signalNumber);
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "quillmar-reaper: %s\nusage: quillmar-reaper [--name NAME] PROGRAM [ARG...]\n",
               problem);
  return kMisuse;
}

int statusOf(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return kSignalBase + WTERMSIG(waitStatus);
  return WEXITSTATUS(waitStatus);
}

// Reaps until the program ends, then what else has already ended; orphans
// still running go on to the next reaper up.
int reapUntilProgramEnds(pid_t program) {
  int programStatus = 0;
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return kNotRun;  // no child at all: cannot happen with the program alive
    if (pid == program) {
      programStatus = statusOf(status);
      break;
    }
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return programStatus;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const char* name = nullptr;
  if (first < argc && std::strcmp(argv[first], "--name") == 0) {
    if (first + 1 >= argc) return usage("--name needs a value");
    name = argv[first + 1];
    first += 2;
  }
  if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
  if (first >= argc) return usage("no program given");
  if (argv[first][0] == '-') return usage("unknown option");

  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "quillmar-reaper: cannot become a reaper: %s\n", std::strerror(errno));
    return kNotRun;
  }
  std::vector<char*> programArgs(argv + first, argv + argc);
  programArgs.push_back(nullptr);
  const char* path = programArgs[0];
  if (name != nullptr) programArgs[0] = const_cast<char*>(name);

  pid_t program = fork();
  if (program < 0) {
    std::fprintf(stderr, "quillmar-reaper: cannot fork: %s\n", std::strerror(errno));
    return kNotRun;
  }
  if (program == 0) {
    execvp(path, programArgs.data());
    std::fprintf(stderr, "quillmar-reaper: cannot run %s: %s\n", path, std::strerror(errno));
    _exit(kNotRun);
  }
  programPid = program;
  struct sigaction action {};
  action.sa_handler = forward;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kForwarded) sigaction(signalNumber, &action, nullptr);
  return reapUntilProgramEnds(program);
}
