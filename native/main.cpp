#include "host/host.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Thumbnails allocate and free image buffers of tens of megabytes; with
  // glibc's defaults each one is mapped and unmapped afresh, which made a
  // thumbnail about a third slower.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
  return kivara::run(argc, argv);
}
