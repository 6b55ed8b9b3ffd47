#include "hints.h"

#include <algorithm>
#include <span>

#include "shell_logic.h"

namespace trv {
namespace {

// ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION: another program holds the file open.
constexpr uint32_t kFileInUseCodes[] = {32, 33};
// ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL.
constexpr uint32_t kDiskFullCodes[] = {39, 112};

constexpr std::string_view kNoSpaceHint = "디스크 공간을 비운 뒤 다시 시도하세요.";

// One row: the situation, told by a kind or by Windows codes, and what to do about it.
struct HintRow {
    ErrorKind kind = ErrorKind::None;
    std::span<const uint32_t> codes;
    std::string_view hint;
};

// In order: the first row an error matches decides. A rollback that failed comes first, since
// what failed before it no longer says what to do; then the Windows codes, which tell the cause
// under any context (a file held open while the source is read, a cloud file in a backup).
const HintRow kHints[] = {
    {ErrorKind::RollbackFailed,
     {},
     "대상 폴더가 일부만 되돌려졌을 수 있습니다. 게임을 닫고 [백업 새로고침] 뒤 이번 작업 전 "
     "백업을 골라 복구하세요."},
    {ErrorKind::None, kCloudFileErrorCodes,
     "인터넷에 연결하고 OneDrive를 켠 뒤 그 폴더를 '이 장치에 항상 유지'로 설정하거나, 설치기나 "
     "모드를 OneDrive 폴더 밖으로 옮기세요."},
    {ErrorKind::None, kFileInUseCodes, "게임과 그 파일을 연 편집기를 닫고 다시 시도하세요."},
    {ErrorKind::None, kDiskFullCodes, kNoSpaceHint},
    {ErrorKind::NoSpace, {}, kNoSpaceHint},
    {ErrorKind::TargetNotWritable,
     {},
     "설치기를 관리자 권한으로 실행하거나(마우스 오른쪽 단추 → 관리자 권한으로 실행), 게임을 "
     "Program Files 밖으로 옮기세요."},
    {ErrorKind::BackupNotWritable,
     {},
     "설치기를 관리자 권한으로 실행하거나(마우스 오른쪽 단추 → 관리자 권한으로 실행), 설치기 "
     "폴더를 바탕 화면처럼 쓸 수 있는 곳으로 옮기세요."},
    {ErrorKind::BackupUnusable,
     {},
     "다른 백업을 고르거나, 그 백업을 만든 모드 폴더를 대상 폴더에 넣으세요."},
    {ErrorKind::TargetFolderUnsafe,
     {},
     "드라이브 루트나 Windows 폴더가 아닌, 게임 mods 폴더 안의 모드 폴더를 고르세요."},
    {ErrorKind::InstallerFolderUnsafe,
     {},
     "설치기 폴더를 드라이브 루트나 Windows 폴더가 아닌 곳(예: 바탕 화면)에 두고 실행하세요."},
    {ErrorKind::ThroughLink, {}, "링크(정션)를 거치지 않는 실제 폴더를 고르세요."},
    {ErrorKind::SeveralMpqFolders,
     {},
     "모드 폴더 안의 .mpq 폴더 하나(또는 그 안의 data 폴더)를 직접 고르세요."},
    {ErrorKind::NotAModFolder,
     {},
     "모드 폴더(예: mods\\MyMod)를 고르거나, 모드가 아직 없으면 [모드폴더 없음]을 켜고 mods "
     "폴더를 고르세요."},
    {ErrorKind::FirstInstallExists,
     {},
     "[모드폴더 없음]을 끄고 이미 있는 그 Toravin 폴더를 대상으로 고르세요."},
    {ErrorKind::ReadOnlyFile, {}, "그 파일의 속성에서 '읽기 전용'을 끄고 다시 시도하세요."},
    {ErrorKind::SwapLeftover,
     {},
     "중단된 설치가 남긴 파일입니다. .trv_installer_tmp는 지우고, .trv_installer_old는 원래 "
     "파일이 있으면 지우고 없으면 원래 이름으로 바꾼 뒤 다시 설치하세요."},
    {ErrorKind::TargetBusy, {}, "다른 설치기의 작업이 끝난 뒤 다시 시도하세요."},
    {ErrorKind::InstallerRunning,
     {},
     "이미 열린 설치기 창을 쓰거나, 그 창을 닫은 뒤 다시 실행하세요."},
    {ErrorKind::SourceChanged, {}, "[검사]를 다시 누른 뒤 설치하세요."},
    {ErrorKind::SourceMissing,
     {},
     "zip 안에서 바로 실행했거나 EXE만 옮기면 이렇게 됩니다. zip 전체를 푼 뒤 풀린 폴더의 EXE를 "
     "실행하세요."},
};

// An error keeps the code of the error it wraps, so the outermost tells the code of the cause.
bool matches(const HintRow& row, const Error& e) {
    return e.hasKind(row.kind) ||
           std::find(row.codes.begin(), row.codes.end(), e.systemCode()) != row.codes.end();
}

}  // namespace

std::string_view hintFor(const Error& e) {
    for (const HintRow& row : kHints) {
        if (matches(row, e)) return row.hint;
    }
    return {};
}

std::string hintLine(std::string_view hint) {
    return "  → " + std::string(hint);
}

FailureView failureView(std::string_view statusPrefix, const Error& e) {
    FailureView view;
    view.lines = statusLines(std::string(statusPrefix) + e.message());
    const std::string_view hint = hintFor(e);
    if (!hint.empty()) view.lines.push_back(hintLine(hint));
    view.box = failureBox(e.message(), e);
    return view;
}

std::string failureBox(std::string_view text, const Error& e) {
    std::string box(text);
    const std::string_view hint = hintFor(e);
    if (!hint.empty()) {
        box += "\r\n\r\n";
        box += hint;
    }
    return box;
}

}  // namespace trv
