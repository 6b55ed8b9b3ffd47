#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "fs.h"
#include "hash_pipeline.h"
#include "support/faulty_fs.h"
#include "support/stub_fs.h"
#include "test_util.h"

namespace trv {
namespace {

// Runs `body` once on the portable code and once on the SHA extensions when present.
template <typename F>
void forEachImplementation(F body) {
    for (bool portable : {true, false}) {
        if (!portable && !sha256HasShaExtensions()) continue;
        SCOPED_TRACE(portable ? "portable" : "SHA extensions");
        sha256ForcePortable(portable);
        EXPECT_EQ(sha256UsesShaExtensions(), !portable);
        body();
    }
    sha256ForcePortable(false);
}

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

struct Case {
    const char* name;
    std::string data;
    const char* hash;
};

const Case kCases[] = {
    // FIPS 180-4 examples.
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // Lengths at the padding boundaries (one or two final blocks).
    {"55 a", std::string(55, 'a'),
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"56 a", std::string(56, 'a'),
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"63 a", std::string(63, 'a'),
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {"64 a", std::string(64, 'a'),
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"119 a", std::string(119, 'a'),
     "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {"120 a", std::string(120, 'a'),
     "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

TEST(Sha256, KnownDigests) {
    forEachImplementation([] {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(sha256Bytes(c.data), c.hash);
        }
    });
}

TEST(Sha256, StreamingInAnyChunkSizeEqualsOneShot) {
    const std::string data = pattern(10000);
    forEachImplementation([&] {
        const std::string whole = sha256Bytes(data);
        for (size_t chunk : {1, 3, 55, 63, 64, 65, 127, 4096}) {
            SCOPED_TRACE(chunk);
            Sha256 h;
            for (size_t at = 0; at < data.size(); at += chunk) {
                h.update(data.data() + at, std::min(chunk, data.size() - at));
            }
            EXPECT_EQ(h.finishHex(), whole);
        }
    });
}

// A read-only file system in memory: just enough to stream files through the seam.
class MemoryFileSystem final : public test::StubFileSystem {
public:
    MemoryFileSystem() : StubFileSystem("not available in memory") {}

    std::map<std::string, std::string> files;

    Result<FileHandleId> openRead(const std::string& path) override {
        if (files.count(path) == 0)
            return Error("open " + path + ": not found", kErrorFileNotFound);
        open_[++last_] = {path, 0};
        return last_;
    }
    Result<size_t> read(FileHandleId file, char* buffer, size_t size) override {
        auto& [path, at] = open_.at(file);
        const std::string& data = files.at(path);
        size_t n = std::min(size, data.size() - at);
        data.copy(buffer, n, at);
        at += n;
        return n;
    }
    Status close(FileHandleId file) override {
        open_.erase(file);
        return okStatus();
    }
    size_t openFiles() const { return open_.size(); }

private:
    std::map<FileHandleId, std::pair<std::string, size_t>> open_;
    FileHandleId last_ = 0;
};

TEST(Sha256File, StreamsWholeFileAndCountsBytes) {
    MemoryFileSystem memory;
    memory.files["empty"] = "";
    memory.files["large"] = pattern(300000);  // more than one chunk, not a multiple of it
    test::FaultyFileSystem faulty(memory);
    ScopedFileSystem scoped(faulty);
    const struct {
        const char* name;
        uint64_t bytes;
        const char* hash;
    } cases[] = {
        {"empty", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"large", 300000, "9b35fb1e0775edcc797a738ca665031e662abe1ad2d0c1e41a2900290b4c431c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sha256File(c.name);
        ASSERT_OK(r);
        EXPECT_EQ(r->hash, c.hash);
        EXPECT_EQ(r->bytes, c.bytes);
    }
    EXPECT_EQ(memory.openFiles(), 0u);
}

TEST(Sha256File, ErrorsPassUnchangedAndTheFileIsClosed) {
    MemoryFileSystem memory;
    memory.files["f"] = pattern(300000);

    {
        test::FaultyFileSystem faulty(memory);
        ScopedFileSystem scoped(faulty);
        EXPECT_ERR_TEXT(sha256File("missing"), "open missing: not found");
    }
    {
        // The second chunk fails: the read error comes back as it was, the file is closed.
        test::FaultyFileSystem faulty(memory);
        faulty.failAt(FsOp::Read, 2, 23);
        ScopedFileSystem scoped(faulty);
        auto r = sha256File("f");
        ASSERT_ERR_TEXT(r, "read f: injected failure");
        EXPECT_EQ(r.error().systemCode(), 23u);
        EXPECT_EQ(faulty.calls(FsOp::Close), 1);
        EXPECT_EQ(memory.openFiles(), 0u);
    }
    {
        // An error of closing is ignored.
        test::FaultyFileSystem faulty(memory);
        faulty.failAt(FsOp::Close, 1, 6);
        ScopedFileSystem scoped(faulty);
        auto r = sha256File("f");
        ASSERT_OK(r);
        EXPECT_EQ(r->hash, sha256Bytes(memory.files["f"]));
        EXPECT_EQ(memory.openFiles(), 0u);
    }
}

// A file of more than a few pieces is hashed on a second thread while this one reads on: the
// same hash and byte count at every size around the hand-over (the first pieces on this thread,
// then more pieces than the second thread has buffers), and exactly the reads of one thread.
TEST(Sha256File, LargeFilesHashedOnASecondThreadAsOnOne) {
    constexpr size_t kPiece = PipelinedHasher::kPieceSize;
    const size_t sizes[] = {kPiece - 1,     kPiece,          4 * kPiece - 1, 4 * kPiece,
                            4 * kPiece + 1, 5 * kPiece + 17, 13 * kPiece,    17 * kPiece + 5};
    MemoryFileSystem memory;
    for (size_t size : sizes) memory.files[std::to_string(size)] = pattern(size);
    forEachImplementation([&] {
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            test::FaultyFileSystem faulty(memory);
            ScopedFileSystem scoped(faulty);
            auto r = sha256File(std::to_string(size));
            ASSERT_OK(r);
            EXPECT_EQ(r->hash, sha256Bytes(memory.files[std::to_string(size)]));
            EXPECT_EQ(r->bytes, size);
            EXPECT_EQ(faulty.calls(FsOp::Read), static_cast<int>((size + kPiece - 1) / kPiece + 1));
        }
    });
    EXPECT_EQ(memory.openFiles(), 0u);
}

// A read that fails while the second thread hashes: the read's error as it was, the file
// closed, the second thread stopped.
TEST(Sha256File, ReadErrorWhileASecondThreadHashes) {
    constexpr size_t kPiece = PipelinedHasher::kPieceSize;
    MemoryFileSystem memory;
    memory.files["f"] = pattern(20 * kPiece);
    for (int failing : {5, 6, 14, 21}) {
        SCOPED_TRACE(failing);
        test::FaultyFileSystem faulty(memory);
        faulty.failAt(FsOp::Read, failing, 23);
        ScopedFileSystem scoped(faulty);
        auto r = sha256File("f");
        ASSERT_ERR_TEXT(r, "read f: injected failure");
        EXPECT_EQ(r.error().systemCode(), 23u);
        EXPECT_EQ(faulty.calls(FsOp::Read), failing);
        EXPECT_EQ(memory.openFiles(), 0u);
    }
}

// The process's hashing thread takes one job at a time: hashers started meanwhile, on other
// threads, hash on their own thread, with the same results.
TEST(PipelinedHasher, SeveralAtOnceEachRight) {
    constexpr size_t kPiece = PipelinedHasher::kPieceSize;
    const std::string data = pattern(21 * kPiece + 3);
    const std::string want = sha256Bytes(data);
    auto hashInPieces = [&] {
        PipelinedHasher piped{Sha256()};
        for (size_t at = 0; at < data.size(); at += kPiece) {
            const size_t n = std::min(kPiece, data.size() - at);
            data.copy(piped.buffer(), n, at);
            piped.add(n);
        }
        return piped.finishHex();
    };
    for (int round = 0; round < 5; ++round) {
        std::string got[3];
        std::thread a([&] { got[0] = hashInPieces(); });
        std::thread b([&] { got[1] = hashInPieces(); });
        BackgroundHash background(data);
        got[2] = background.hex();
        a.join();
        b.join();
        for (const std::string& g : got) EXPECT_EQ(g, want);
    }
}

TEST(BackgroundHash, EqualsTheHashOfTheBytes) {
    for (size_t size :
         {size_t{0}, size_t{1000}, (size_t{1} << 20) - 1, size_t{1} << 20, (size_t{3} << 20) + 5}) {
        SCOPED_TRACE(size);
        const std::string data = pattern(size);
        BackgroundHash background(data);
        EXPECT_EQ(background.hex(), sha256Bytes(data));
        EXPECT_EQ(background.hex(), sha256Bytes(data));  // asked again, the same
    }
    // Left without asking: its end waits for the second thread.
    const std::string data = pattern(size_t{2} << 20);
    { BackgroundHash unasked(data); }
}

}  // namespace
}  // namespace trv
