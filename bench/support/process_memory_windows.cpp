#include "process_memory.h"

#include "win.h"

// After <windows.h>, which it needs.
#include <psapi.h>

namespace trv::bench {

Result<ProcessMemory> processMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return Error("GetProcessMemoryInfo failed", GetLastError());
    }
    ProcessMemory m;
    m.WorkingSet = counters.WorkingSetSize;
    m.PeakWorkingSet = counters.PeakWorkingSetSize;
    m.PeakPrivate = counters.PeakPagefileUsage;
    return m;
}

}  // namespace trv::bench
