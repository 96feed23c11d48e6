/*
 * Tunes the allocator before the host runs, then returns its exit code.
 */
#include "host/host.h"
#include "library/import/thumbnail.h"

int main(int argc, char** argv) {
  kivara::library::tuneAllocatorForImages();
  return kivara::run(argc, argv);
}
