#pragma once
// The work an install must do for one plan, done straight through: exactly the reads, hashes,
// writes and flushes that the transaction's steps demand, in their order, through the same
// file-system seam with the same buffer sizes (the program's own primitives for reading whole,
// copying and writing; hashing streamed as sha256File streams, but on one thread), and nothing
// else: no status or attribute query, no path or link check, no JSON, no retry. The install
// measured against it shows what it spends beyond what it must do.

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "models.h"

namespace trv::bench {

/// The files of one install, as the program's own steps name them.
struct MandatedPlan {
    std::vector<std::string> sourceFiles;  // the source's contract files, each hashed
    std::vector<std::string> sourceJson;   // of them, the JSON files a Check reads whole too
    std::vector<std::string> contract;     // the target's contract files that exist
    std::string unit;                      // the target's urn unit, read whole by the plan
    struct Write {
        std::string dest;
        std::string source;  // an asset's source file, read whole by the plan; "" for the unit
        std::string data;    // the unit's bytes as the plan made them
        bool destExists = false;
    };
    std::vector<Write> writes;
    std::vector<std::string> deletes;
    std::vector<std::string> backedUp;  // the affected files that exist, in the backup's order
    std::string backupFolder;           // a new folder in the backup store
    std::vector<std::string> copies;    // where each backed-up file's copy goes
    std::string manifest;               // bytes of the size of the backup's manifest
};

/// The mandated work of `plan`, made by the program's own steps from a verified source and a
/// plan built for `target` with the backup store in `exeDir`, while the target is as the
/// install finds it.
Result<MandatedPlan> mandatedPlanOf(const SourceModel& model, const InstallPlan& plan,
                                    const std::string& exeDir);

/// Does the work: the source verified three times (each contract file hashed, the JSON files
/// also read whole), three snapshots of the target's contract files, the plan's reads (the
/// unit, each asset's source whole and its hash, the target's copy hashed), the backup (each
/// file hashed, copied with a flush, the copy hashed; the markers; the manifest written with a
/// flush and read back), each write (a temporary file with a flush, read back and verified, the
/// old file moved aside, the new one moved in and verified in place, the old one removed) and
/// the deletes. With `threads` 2 the independent files of the source, of each snapshot and of
/// the backup are taken two at a time, each thread doing its own reads. `step`, when given, is
/// told the name of each step as it ends.
Status runMandatedWork(const MandatedPlan& plan, int threads,
                       const std::function<void(const char* step)>& step = {});

}  // namespace trv::bench
