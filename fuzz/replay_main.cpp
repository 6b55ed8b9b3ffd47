// Replays stored inputs through a fuzz target without libFuzzer: every file of each folder given
// (and each file given) goes once, in name order, to the target's LLVMFuzzerTestOneInput. Linked
// with one fuzz/*_fuzz.cpp in the native tree, under the sanitizers, so that an input that
// crashes, trips a sanitizer or fails the target's own check fails the test run. Each input is
// handed over in an allocation of exactly its size, as libFuzzer does, so a read past its end is
// caught. When the process dies on an input, its path is printed last.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A sanitizer's report ends the process through abort(), as a target's own check does, so that
// the handler below names the input in every case (options in the environment still win).
extern "C" const char* __asan_default_options() {
    return "abort_on_error=1";
}
extern "C" const char* __ubsan_default_options() {
    return "abort_on_error=1:print_stacktrace=1";
}

namespace {

// The input being replayed, kept where a dying process can still print it without allocating.
char currentInput[4096];

extern "C" void onAbort(int signal) {
    if (currentInput[0] != '\0') {
        constexpr char kPrefix[] = "\nfuzz replay: died on the input ";
        (void)!write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
        (void)!write(STDERR_FILENO, currentInput, std::strlen(currentInput));
        (void)!write(STDERR_FILENO, "\n", 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool readInput(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The files to replay for one argument: the file itself, or the regular files of the folder.
bool collect(const std::filesystem::path& arg, std::vector<std::filesystem::path>& out) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(arg, ec)) {
        out.push_back(arg);
        return true;
    }
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator it(arg, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz replay: cannot list %s: %s\n", arg.c_str(),
                     ec.message().c_str());
        return false;
    }
    for (const auto& entry : it) {
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    if (files.empty()) {
        std::fprintf(stderr, "fuzz replay: no inputs in %s\n", arg.c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) return 2;
    }

    std::signal(SIGABRT, onAbort);
    std::string bytes;
    for (const std::filesystem::path& path : inputs) {
        if (!readInput(path, bytes)) {
            std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
            return 2;
        }
        const std::string name = path.string();
        const size_t kept = std::min(name.size(), sizeof currentInput - 1);
        std::memcpy(currentInput, name.data(), kept);
        currentInput[kept] = '\0';

        // Exactly the input's size, so that a read one byte past it is a heap overflow.
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::memcpy(data.get(), bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
    }
    currentInput[0] = '\0';  // a leak found at exit belongs to no one input
    std::printf("fuzz replay: %zu inputs passed\n", inputs.size());
    return 0;
}
