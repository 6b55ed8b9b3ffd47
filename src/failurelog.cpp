// The failure log next to the executable.

#include "failurelog.h"

#include "constants.h"
#include "fs.h"
#include "safety.h"

namespace trv {
namespace {

constexpr uint32_t kLogMode = 0644;

void addLine(std::string& out, std::string_view label, std::string_view value) {
    out += label;
    out += value;
    out += "\r\n";
}

std::string boolText(bool b) {
    return b ? "true" : "false";
}

// Writes the whole text or, as far as it can, leaves no file.
void writeLog(const std::string& path, const std::string& text) {
    auto opened = fs().openWrite(path, kLogMode);
    if (!opened) return;
    ScopedFile file(*opened);
    Status written = fs().write(file.get(), text);
    Status closed = file.close();
    if (!written || !closed) (void)fs().removeFile(path);
}

}  // namespace

std::string WriteFailureLog(const std::string& exeDir, const FailureLogInfo& info) {
    const LocalTime time = info.Time.isZero() ? localNow() : info.Time;
    std::string path = joinPath(exeDir, formatFileTime(time) + std::string(FailureLogSuffix));

    std::string text;
    addLine(text, "Installer: ", std::string(InstallerName) + " " + std::string(InstallerVersion));
    addLine(text, "Mod: ", std::string(ModDisplayName) + " " + std::string(ModDisplayVersion));
    addLine(text, "Time: ", formatRFC3339(time));
    addLine(text, "Source root: ", info.SourceRoot);
    addLine(text, "Selected target: ", info.Selected);
    addLine(text, "Resolved dataRoot: ", info.ResolvedData);
    addLine(text, "First install: ", boolText(info.FirstInstall));
    addLine(text, "Phase: ", info.Phase);
    addLine(text, "Affected paths: ", std::to_string(info.AffectedCount));
    addLine(text, "Error: ", info.Err ? info.Err->message() : "<nil>");
    addLine(text, "Rollback attempted: ", boolText(info.RollbackTried));
    addLine(text, "Rollback result: ", boolText(info.RollbackOK));
    addLine(text, "Backup folder: ", info.BackupFolder);

    writeLog(path, text);
    return path;
}

}  // namespace trv
