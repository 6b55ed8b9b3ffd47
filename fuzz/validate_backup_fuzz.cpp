// libFuzzer target: LoadAndValidateBackup on a backup folder in memory whose manifest.json is
// the input. It must not crash, write anything, leave a file open or open a file outside the
// backup folder. A backup it accepts must list exactly the manifest the file holds, be accepted
// without hash checks too, name no file twice (two entries whose scope and normalised path are
// equal without regard to case name one file on Windows), and every copy it names must be in
// the folder with the size and SHA-256 its entry gives.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "backup.h"
#include "constants.h"
#include "fs.h"
#include "safety.h"
#include "sha256.h"
#include "support/memory_fs.h"
#include "unicode_case.h"

namespace {

constexpr std::string_view kExeDir = "C:\\exe";
constexpr std::string_view kFolder = "C:\\exe\\backups\\20250304_210709_BeforeInstall";

// The copies in the folder; the seeds' manifests name them with these sizes and hashes.
struct Copy {
    std::string_view relPath;
    std::string_view data;
};
constexpr Copy kCopies[] = {
    {"files/data/hd/objects/destructibles/ice_cave_evil_urn.json",
     "{\"entities\": [{\"type\": \"Entity\", \"name\": \"urn_root\", \"id\": 7}]}\n"},
    {"files/data/hd/vfx/colorlight/red2.texture", std::string_view("TEX\0\1\2\3red", 10)},
    {"files/data/hd/velmora_marker/particles/velmora.particles", ""},
    {"files/mpq/modinfo.json", "{\"name\": \"VelmoraDemo\", \"savepath\": \"VelmoraDemo/\"}\n"},
};

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "backup validation fault: %s: %s\n", what, detail.c_str());
    std::abort();
}

std::string joined(std::string_view folder, std::string_view rel) {
    std::string path(folder);
    path += '\\';
    path += rel;
    return trv::cleanPath(path);
}

trv::test::MemoryFileSystem& store() {
    static trv::test::MemoryFileSystem* memory = [] {
        auto* m = new trv::test::MemoryFileSystem;
        m->readOnly = true;
        m->onWrite = [](trv::FsOp op, const std::string& path) {
            fault("write call", std::string(trv::fsOpName(op)) + " " + path);
        };
        m->addFile(std::string(kExeDir) + "\\ToravinVelmoraInstaller.exe", "MZ");
        m->addFile(joined(kFolder, trv::BackupCompleteMarker),
                   "Complete backup. Never delete automatically.\r\n");
        for (const Copy& c : kCopies) m->addFile(joined(kFolder, c.relPath), std::string(c.data));
        m->addFile(joined(kFolder, trv::ManifestFileName), "");
        // An older backup beside it holding the same copies, so that a path that escapes the
        // folder would find a file to read.
        const std::string older = std::string(kExeDir) + "\\backups\\20250101_000000_BeforeRestore";
        for (const Copy& c : kCopies) m->addFile(joined(older, c.relPath), std::string(c.data));
        return m;
    }();
    return *memory;
}

bool withinFolder(const std::string& path) {
    static const std::string folder = trv::test::MemoryFileSystem::key(std::string(kFolder)) + "\\";
    return trv::test::MemoryFileSystem::key(path).starts_with(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    trv::test::MemoryFileSystem& memory = store();
    static std::string* const manifest = memory.fileData(joined(kFolder, trv::ManifestFileName));
    *manifest = input;
    memory.opened.clear();
    trv::ScopedFileSystem scoped(memory);

    const std::string folder(kFolder);
    trv::Result<trv::BackupInfo> info = trv::LoadAndValidateBackup(folder, true);
    if (memory.openCount() != 0) fault("a file left open", input);
    for (const std::string& path : memory.opened) {
        if (!withinFolder(path)) fault("read outside the backup folder", path);
    }
    if (!info.ok()) return 0;

    if (!info->Valid) fault("accepted but not valid", input);
    trv::Result<trv::BackupManifest> m = trv::decodeManifest(input);
    if (!m.ok() || !(info->Manifest == *m)) fault("listed manifest differs from the file", input);
    if (!trv::LoadAndValidateBackup(folder, false).ok()) {
        fault("accepted with hashes, refused without", input);
    }
    std::set<std::string> files;
    for (const trv::BackupManifestEntry& e : info->Manifest.Entries) {
        trv::Result<std::string> rel = trv::normalizeRel(e.RelPath);
        if (!rel.ok()) fault("accepted an invalid relative path", e.RelPath);
        if (!files.insert(e.Scope + ":" + trv::foldCaseUTF8(*rel)).second) {
            fault("accepted two entries for one file", e.Scope + ":" + e.RelPath);
        }
    }
    for (const trv::BackupManifestEntry& e : info->Manifest.Entries) {
        if (!e.Existed) continue;
        trv::Result<std::string> rel = trv::normalizeRel(e.BackupFile);
        if (!rel.ok()) fault("accepted an invalid copy path", e.BackupFile);
        const std::string copy = joined(kFolder, *rel);
        if (!withinFolder(copy)) fault("accepted a copy outside the folder", e.BackupFile);
        trv::Result<std::string> bytes = trv::readWholeFile(copy);
        if (!bytes.ok()) fault("accepted a missing copy", e.BackupFile);
        if (static_cast<int64_t>(bytes->size()) != e.Size || trv::sha256Bytes(*bytes) != e.SHA256) {
            fault("accepted a copy of another size or hash", e.BackupFile);
        }
    }
    return 0;
}
