#include "platform/memory_tuning.h"

#include <malloc.h>

void NROTuneMemoryAllocator() {
  // Blocks up to 64 MiB come from the heap and are reused; the heap gives memory back to
  // the system once 128 MiB at its top are free.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // One heap for every thread. Large messages are made on a worker and freed on the main
  // thread (or the other way round); with a heap per thread each side keeps its own
  // megabytes, cold in the cache when the other needs them, and every heap would hold up
  // to the trim threshold above. Small blocks come from per-thread caches anyway, so the
  // shared heap's lock is rarely contended.
  mallopt(M_ARENA_MAX, 1);
}
