// A program that its caller may not signal: installed set-user-id root by a
// test, it makes root its real user too, so a signal from the unprivileged
// user that started it is refused. Writes its pid to the file named by its
// argument, then waits to be killed by root.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2 || setresuid(0, 0, 0) != 0) return 2;
  std::FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) return 2;
  std::fprintf(file, "%d\n", static_cast<int>(getpid()));
  std::fclose(file);
  for (;;) pause();
}
