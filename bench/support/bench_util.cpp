#include "bench_util.h"

#include <algorithm>
#include <cstdio>

#include "fs.h"
#include "safety.h"

namespace trv::bench {

double nowSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string pseudoRandom(size_t size, uint64_t& seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        s[i] = static_cast<char>(seed >> 56);
    }
    return s;
}

namespace {

constexpr size_t kChunk = 1024 * 1024;

Result<ScopedFile> createFile(const std::string& path) {
    if (Status made = fs().createDirectories(parentPath(path)); !made) return made.error();
    auto opened = fs().openWrite(path, 0644);
    if (!opened) return opened.error();
    return ScopedFile(*opened);
}

}  // namespace

Status makeRandomFile(const std::string& path, uint64_t size, uint64_t seed) {
    auto file = createFile(path);
    if (!file) return file.error();
    for (uint64_t written = 0; written < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - written));
        if (Status w = fs().write(file->get(), pseudoRandom(n, seed)); !w) return w;
        written += n;
    }
    return file->close();
}

Status putFile(const std::string& path, std::string_view data) {
    auto file = createFile(path);
    if (!file) return file.error();
    if (Status w = fs().write(file->get(), data); !w) return w;
    return file->close();
}

Status copyFile(const std::string& from, const std::string& to) {
    auto opened = fs().openRead(from);
    if (!opened) return opened.error();
    ScopedFile in(*opened);
    auto out = createFile(to);
    if (!out) return out.error();
    std::string buffer(kChunk, '\0');
    for (;;) {
        auto n = fs().read(in.get(), buffer.data(), buffer.size());
        if (!n) return n.error();
        if (*n == 0) break;
        if (Status w = fs().write(out->get(), std::string_view(buffer.data(), *n)); !w) return w;
    }
    return out->close();
}

Status copyTree(const std::string& from, const std::string& to) {
    if (Status made = fs().createDirectories(to); !made) return made;
    auto entries = fs().listDirectory(from);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
        const std::string source = joinPath(from, e.name);
        const std::string dest = joinPath(to, e.name);
        Status st = e.type == FileType::Directory ? copyTree(source, dest) : copyFile(source, dest);
        if (!st) return st;
    }
    return okStatus();
}

Status removeTree(const std::string& path) {
    auto st = fs().lstat(path);
    if (!st) return isNotExist(st.error()) ? okStatus() : Status(st.error());
    if (st->type != FileType::Directory) return fs().removeFile(path);
    auto entries = fs().listDirectory(path);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
        if (Status removed = removeTree(joinPath(path, e.name)); !removed) return removed;
    }
    return fs().removeDirectory(path);
}

Result<std::vector<std::string>> listFiles(const std::string& root) {
    std::vector<std::string> files;
    auto entries = fs().listDirectory(root);
    if (!entries) return entries.error();
    for (const DirEntry& e : *entries) {
        const std::string path = joinPath(root, e.name);
        if (e.type == FileType::Directory) {
            auto inner = listFiles(path);
            if (!inner) return inner.error();
            files.insert(files.end(), inner->begin(), inner->end());
        } else if (e.type == FileType::Regular) {
            files.push_back(path);
        }
    }
    return files;
}

Result<uint64_t> totalSize(const std::vector<std::string>& files) {
    uint64_t total = 0;
    for (const std::string& f : files) {
        auto st = fs().stat(f);
        if (!st) return st.error();
        total += st->size;
    }
    return total;
}

namespace {

void printFields(std::string_view figure, std::string_view ours, std::string_view reference,
                 std::string_view ratio, std::string_view goal, std::string_view met) {
    std::printf("ROW|%.*s|%.*s|%.*s|%.*s|%.*s|%.*s\n", static_cast<int>(figure.size()),
                figure.data(), static_cast<int>(ours.size()), ours.data(),
                static_cast<int>(reference.size()), reference.data(),
                static_cast<int>(ratio.size()), ratio.data(), static_cast<int>(goal.size()),
                goal.data(), static_cast<int>(met.size()), met.data());
    std::fflush(stdout);
}

}  // namespace

void printRow(std::string_view figure, std::string_view ours, std::string_view reference,
              std::string_view ratio, std::string_view goal, bool met) {
    printFields(figure, ours, reference, ratio, goal, met ? "yes" : "NO");
}

void printNoteRow(std::string_view figure, std::string_view ours, std::string_view reference,
                  std::string_view ratio, std::string_view note) {
    printFields(figure, ours, reference, ratio, note, "-");
}

std::string fixed(double value, int decimals, std::string_view unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string s = buffer;
    if (!unit.empty()) {
        s += ' ';
        s += unit;
    }
    return s;
}

}  // namespace trv::bench
