#pragma once
// The memory figures of the running process, for the peak-memory benchmark.

#include <cstdint>

#include "error.h"

namespace trv::bench {

struct ProcessMemory {
    uint64_t WorkingSet = 0;      // resident now
    uint64_t PeakWorkingSet = 0;  // the most resident at any moment so far
    uint64_t PeakPrivate = 0;     // the most private committed memory so far; 0 when unknown
};

/// Windows: GetProcessMemoryInfo (PeakWorkingSetSize, PeakPagefileUsage). Elsewhere: getrusage
/// (ru_maxrss) for the peak, /proc/self/statm for the working set.
Result<ProcessMemory> processMemory();

}  // namespace trv::bench
