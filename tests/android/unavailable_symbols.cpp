// Fixture for the symbol check. Declared by hand, without the platform's
// headers, so the compiler's availability check cannot see them.
extern "C" int getloadavg(double* averages, int count);  // in libc from API level 29
extern "C" char __libc_single_threaded;                  // glibc's own

double firstLoadAverage() {
  double averages[1] = {};
  return getloadavg(averages, 1) == 1 && __libc_single_threaded != 0 ? averages[0] : 0;
}
