// Process-wide allocator tuning for a host that moves megabyte-sized messages (byte
// buffers, query results) between the page and plug-ins. Call once, early in main().
#pragma once

// Keeps large blocks in the heap instead of fresh memory mappings: on virtual machines
// every first touch of a new mapping is a page fault, and a 1 MiB message made, copied
// and freed through new mappings costs ten times its copying. All threads share one heap.
// Idempotent; call it before other threads start.
void NROTuneMemoryAllocator();
