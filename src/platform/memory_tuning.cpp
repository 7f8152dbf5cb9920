#include "platform/memory_tuning.h"

#include <malloc.h>

void NROTuneMemoryAllocator() {
  // Blocks up to 64 MiB come from the heap and are reused; the heap gives memory back to
  // the system once 128 MiB at its top are free.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}
