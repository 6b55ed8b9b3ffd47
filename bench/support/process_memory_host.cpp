#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "process_memory.h"

namespace trv::bench {

Result<ProcessMemory> processMemory() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return Error("getrusage failed");
    ProcessMemory m;
    m.PeakWorkingSet = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long size = 0, resident = 0;
        if (std::fscanf(f, "%lu %lu", &size, &resident) == 2) {
            m.WorkingSet = static_cast<uint64_t>(resident) * sysconf(_SC_PAGESIZE);
        }
        std::fclose(f);
    }
    return m;
}

}  // namespace trv::bench
