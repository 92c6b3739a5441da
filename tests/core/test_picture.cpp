/*
 * Tests finding a reader by file extension, loading a picture through it, and the byte sources and
 * bitmap picture underneath. Most loading tests share a fixture that gives each test a scratch
 * folder and a registry knowing the extension tst. The reader registered there notes its input in
 * the global g_seen, so a test can check which bytes arrived, or that a failure came before the
 * reader was called. The source tests use one plain read as the yardstick for the split and
 * copying variants. Sockets, pipes and forked writers stand in for files that cannot be opened or
 * have no known length.
 */
#include "core/errors.h"
#include "core/picture.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <numeric>
#include <span>
#include <vector>
#include <string>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

// Filled by recordingReader. It has to be a global because the registry takes plain functions,
// which have no place to keep state of their own.
struct Seen {
    int calls = 0;
    std::string bytes;
    bool drawOnce = false;
};
Seen g_seen;

// Copies the bytes out of the source, so they can be compared after the source is gone. The 2 x 3
// size lets a test tell that the picture it received was made here.
std::unique_ptr<Picture> recordingReader(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    ++g_seen.calls;
    const auto bytes = source->bytes();
    g_seen.bytes.assign(bytes.begin(), bytes.end());
    g_seen.drawOnce = options.drawOnce;
    return std::make_unique<BitmapPicture>(Image(2, 3));
}

// A second function to tell apart from recordingReader; the registry test compares what find
// returns and does not call it.
std::unique_ptr<Picture> otherReader(std::shared_ptr<const ByteSource>, const ReadOptions &)
{
    return std::make_unique<BitmapPicture>(Image(1, 1));
}

class LoadPictureTest : public test::ScratchFolderTest {
protected:
    LoadPictureTest() : ScratchFolderTest("picture") {}
    void SetUp() override
    {
        ScratchFolderTest::SetUp();
        // The global outlives each test, so without this reset a call counted in one test would
        // show up in the next.
        g_seen = {};
        m_registry.add("tst", recordingReader);
    }

    // The stream is a temporary that is destroyed at the end of its statement, so the content is
    // flushed and the file closed before the path is returned. An existing file of that name is
    // replaced.
    fs::path write(const std::string &name, const std::string &content = "payload")
    {
        const fs::path p = m_dir / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Turns an ImageError into its text so that tables of cases can compare strings. An exception
    // of another type passes through and fails the test.
    std::string messageOf(const fs::path &path)
    {
        try {
            loadPicture(m_registry, path);
        } catch (const ImageError &e) {
            return e.what();
        }
        return "(no error)";
    }

    PictureRegistry m_registry;
};

TEST(PictureRegistry, FindsByExtensionIgnoringCase)
{
    PictureRegistry registry;
    registry.add("Tst", recordingReader);
    registry.add("oth", otherReader);
    EXPECT_EQ(registry.find("tst"), recordingReader);
    EXPECT_EQ(registry.find("TST"), recordingReader);
    EXPECT_EQ(registry.find("oTh"), otherReader);
    EXPECT_EQ(registry.find("ts"), nullptr);
    EXPECT_EQ(registry.find(""), nullptr);
    // Adding an extension again, here in another case, replaces the earlier reader instead of
    // being ignored or refused.
    registry.add("TST", otherReader);
    EXPECT_EQ(registry.find("tst"), otherReader);
}

TEST(PictureExtension, TextAfterTheLastDotOfTheName)
{
    // The dot is looked for in the last path component alone: "dir.x/name" has none, although its
    // folder does. The extension comes back without the dot and in the case it was written.
    const struct {
        const char *path;
        const char *ext;
    } cases[] = {{"kep.PNG", "PNG"}, {"a.b.jpg", "jpg"}, {"dir.x/name", ""}, {"dir.x/name.Bmp", "Bmp"},
                 {"noext", ""}, {"trailing.", ""}, {".hidden", "hidden"}, {"/abs/p.q/r.ico", "ico"}};
    for (const auto &c : cases)
        EXPECT_EQ(pictureExtension(c.path), c.ext) << c.path;
}

TEST_F(LoadPictureTest, ReadsTheFileThroughTheReaderForItsExtension)
{
    for (bool drawOnce : {false, true}) {
        SCOPED_TRACE(drawOnce);
        g_seen = {};
        // The mixed case in the name also sends the lookup through the registry's case folding,
        // since the fixture registered "tst".
        const fs::path p = write("Picture.TsT", "some bytes");
        auto picture = loadPicture(m_registry, p, {.drawOnce = drawOnce});
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->size(), (Size{2, 3}));
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.bytes, "some bytes");
        EXPECT_EQ(g_seen.drawOnce, drawOnce);
    }
}

TEST_F(LoadPictureTest, FailuresInTheirOrder)
{
    // The folder and the dangling link carry the registered extension, so it cannot be the
    // extension that gets them refused.
    fs::create_directories(m_dir / "folder.tst");
    fs::create_symlink(m_dir / "gone.tst", m_dir / "dangling.tst");
    write("picture.XyZ");
    write("noextension");
    write("trailing.");

    const struct {
        const char *name;
        std::string message;
    } cases[] = {
        {"missing.tst", messages::kInvalidFileName},
        {"missing.xyz", messages::kInvalidFileName},
        {"folder.tst", messages::kInvalidFileName},
        {"dangling.tst", messages::kInvalidFileName},
        {"picture.XyZ", "Unknown picture file extension (.XyZ)"},
        {"noextension", "Unknown picture file extension (.)"},
        {"trailing.", "Unknown picture file extension (.)"},
    };
    // "missing.xyz" fixes the order: it is both absent and of an unknown type, and the absence is
    // what gets reported.
    for (const auto &c : cases)
        EXPECT_EQ(messageOf(m_dir / c.name), c.message) << c.name;
    EXPECT_THROW(loadPicture(m_registry, m_dir / "missing.tst"), MissingFileError);
    EXPECT_THROW(loadPicture(m_registry, m_dir / "picture.XyZ"), UnsupportedError);
    EXPECT_EQ(g_seen.calls, 0);

    // The system's reason travels with the window's text, for the batch tool to word.
    const struct {
        const char *name;
        int reason;
    } missing[] = {{"missing.tst", ENOENT}, {"folder.tst", EISDIR}, {"dangling.tst", ENOENT}, {"noextension/x.tst", ENOTDIR}};
    // "noextension" was written above as a regular file, so using it as a folder in
    // "noextension/x.tst" gives ENOTDIR rather than ENOENT.
    for (const auto &c : missing) {
        try {
            loadPicture(m_registry, m_dir / c.name);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const MissingFileError &e) {
            EXPECT_EQ(e.reason(), c.reason) << c.name;
            EXPECT_EQ(e.path(), m_dir / c.name);
        }
    }
}

// A socket exists and is no folder, but nobody can open it, root included.
TEST_F(LoadPictureTest, UnopenableFileGivesCannotOpen)
{
    const fs::path p = m_dir / "sock.tst";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A length equal to the array's size is refused too, because strcpy below also writes the
    // terminating zero.
    if (p.string().size() >= sizeof addr.sun_path) {
        ::close(fd);
        GTEST_SKIP() << "temporary folder path too long for a socket";
    }
    std::strcpy(addr.sun_path, p.c_str());
    // Binding is what creates the socket's entry in the folder; it stays there after the
    // descriptor is closed, so the rename below still finds it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    for (bool drawOnce : {false, true}) {
        try {
            loadPicture(m_registry, p, {.drawOnce = drawOnce});
            ADD_FAILURE() << "no error";
        } catch (const IoError &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + p.string());
            EXPECT_EQ(e.path(), p);
        }
    }
    ::close(fd);
    EXPECT_EQ(g_seen.calls, 0);

    // The extension is looked at before the file is opened.
    fs::rename(p, m_dir / "sock.xyz");
    EXPECT_EQ(messageOf(m_dir / "sock.xyz"), "Unknown picture file extension (.xyz)");
}

// A named pipe that nobody writes is refused at once rather than waited on
// (the window would hang); where streams are accepted, as in the batch tool,
// what the pipe carries is read to its end.
TEST_F(LoadPictureTest, PipesAreRefusedOrReadAsStreams)
{
    const fs::path p = m_dir / "pipe.tst";
    ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    for (bool drawOnce : {false, true}) {
        try {
            loadPicture(m_registry, p, {.drawOnce = drawOnce});
            ADD_FAILURE() << "a pipe was opened";
        } catch (const IoError &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + p.string());
        }
    }
    EXPECT_EQ(g_seen.calls, 0);

    // Opening a pipe for writing blocks until somebody opens it for reading, so writer and reader
    // must run at the same time, here in two processes.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(p.c_str(), O_WRONLY);
        // Eight bytes fit into a pipe in a single write, so a shorter count means failure and
        // needs no retry.
        const bool ok = fd >= 0 && ::write(fd, "streamed", 8) == 8;
        ::_exit(ok ? 0 : 1);
    }
    loadPicture(m_registry, p, {.drawOnce = true, .acceptStreams = true});
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(g_seen.bytes, "streamed");
}

TEST_F(LoadPictureTest, UnreadableFileForOtherUsers)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads a mode 000 file anyway";
    const fs::path p = write("locked.tst");
    fs::permissions(p, fs::perms::none);
    EXPECT_EQ(messageOf(p), "Cannot open file " + p.string());
}

// Reading into pieces gives the bytes one read would, from a file (preadv,
// more pieces than one call takes, empty ones, the end of the file inside a
// piece) as from memory.
TEST_F(LoadPictureTest, ReadPiecesIsOneReadSplitUp)
{
    std::string content(10000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 while byte
    // 256 is 1792 + 1, which is 1 modulo 256. Data taken from a wrong offset therefore shows.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 251);
    const fs::path p = write("pieces.tst", content);
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    // The first case ends at 3 + 2000 * 4 = 8003, inside the 10000 bytes. In the third, 10 bytes
    // are left: 4, 0 and 3 fill their pieces, the next piece gets 3 of its 8 and the last gets
    // none.
    const struct {
        const char *name;
        std::uint64_t offset;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"past IOV_MAX pieces, all in the file", 3, std::vector<std::size_t>(2000, 4)},
        {"empty pieces among them", 0, {0, 5, 0, 0, 9, 0}},
        {"the end inside a piece", 9990, {4, 0, 3, 8, 5}},
        {"offset past the end", 20000, {4, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &source : {fileSource(p), memorySource(bytes)}) {
            // The filler, the same in both buffers, shows up a write past the returned count:
            // those bytes must still be 0xEE.
            std::vector<std::uint8_t> into(std::accumulate(c.sizes.begin(), c.sizes.end(), std::size_t(0)), 0xEE);
            std::vector<std::span<std::uint8_t>> pieces;
            // The pieces lie end to end in one buffer, so it can be compared directly with the
            // buffer of the single read.
            for (std::size_t at = 0; const std::size_t size : c.sizes) {
                pieces.emplace_back(into.data() + at, size);
                at += size;
            }
            std::vector<std::uint8_t> whole(into.size(), 0xEE);
            const std::size_t expected = source->read(c.offset, whole);
            ASSERT_EQ(source->readPieces(c.offset, pieces), expected);
            EXPECT_EQ(into, whole);
        }
    }
}

// Copying to a descriptor puts what one read gives at the offset asked, the
// bytes around it untouched: a file inside the system, memory through a
// buffer; nothing but a failure for a descriptor that cannot be written.
TEST_F(LoadPictureTest, CopyToIsReadThenWrite)
{
    std::string content(3 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + i / 4093);
    const fs::path p = write("copy.tst", content);
    const std::vector<std::uint8_t> bytes(content.begin(), content.end());
    const struct {
        const char *name;
        std::uint64_t offset, length, at;
    } cases[] = {
        {"more than a buffer's worth", 7, content.size() - 100, 3},
        {"the end inside", content.size() - 10, 64, 0},
        {"offset past the end", content.size() + 5, 64, 0},
        {"nothing", 5, 0, 9},
    };
    const fs::path out = write("out.tst");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &source : {fileSource(p), memorySource(bytes)}) {
            const std::string before(16, 'x');
            write("out.tst", before);
            const int fd = ::open(out.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            std::vector<std::uint8_t> expected(std::size_t(c.length));
            // Cut to the count the read returned: 10 of 64 bytes for "the end inside", none for an
            // offset past the end.
            expected.resize(source->read(c.offset, expected));
            EXPECT_EQ(source->copyTo(c.offset, c.length, fd, c.at), expected.size());
            ::close(fd);
            std::string file = before;
            if (!expected.empty()) {
                // A copy shorter than the 16 bytes already there leaves the rest standing: 10
                // bytes at 0 are followed by six x. A longer one extends the file.
                file.resize(std::max(file.size(), std::size_t(c.at) + expected.size()), '\0');
                std::memcpy(file.data() + c.at, expected.data(), expected.size());
            }
            std::ifstream in(out, std::ios::binary);
            // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of up to 3
            // MiB.
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == file);
        }
    }
    // The failing write's own reason, also where the file falls back to
    // reading and writing.
    for (const auto &source : {fileSource(p), memorySource(bytes)}) {
        const int readOnly = ::open(out.c_str(), O_RDONLY);
        try {
            source->copyTo(0, 100, readOnly, 0);
            ADD_FAILURE() << "nothing failed";
        } catch (const WriteError &e) {
            EXPECT_EQ(e.reason(), EBADF);
        }
        ::close(readOnly);
    }
}

// A stream is read to its end as long as it stays within the limit, however
// many times its buffer grows on the way, and refused one byte past it. The
// limit here is no whole number of pages.
TEST(ReadStream, EndsWithinItsLimitOrFails)
{
    constexpr std::uint64_t kLimit = (std::uint64_t(3) << 20) + 5;
    // Covers an empty stream, both sides of the limit and a stream far beyond it.
    for (const std::uint64_t length : {std::uint64_t(0), std::uint64_t(1), kLimit - 1, kLimit, kLimit + 1, 4 * kLimit}) {
        SCOPED_TRACE(length);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // A pipe holds far less than these lengths, so the writer has to run beside the reader; in
        // one process the write would block for good.
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(fds[0]);
            // The child has closed its copy of the read end. Holding it would keep the pipe alive
            // after the reader gave up, and the child would block in write while the parent waits
            // for it.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = std::uint8_t(i * 7 + i / 4096);
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    ::_exit(0); // the reader stopped
                done += std::size_t(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        // The parent's write end is closed by now; while any copy stays open, a reader does not
        // see the end of the stream.
        const std::string path = "/dev/fd/" + std::to_string(fds[0]);
        try {
            const auto stream = readStream(path, kLimit);
            EXPECT_LE(length, kLimit);
            ASSERT_EQ(stream->size(), length);
            const auto bytes = stream->bytes();
            for (std::size_t i = 0; i < bytes.size(); ++i)
                ASSERT_EQ(bytes[i], std::uint8_t(i * 7 + i / 4096)) << "byte " << i;
        } catch (const UnsupportedError &e) {
            EXPECT_GT(length, kLimit);
            // The limit is 5 bytes above 3 MiB; the message gives whole MiB.
            EXPECT_STREQ(e.what(), "The stream is longer than 3 MiB, the memory the picture may take");
        }
        ::close(fds[0]);
        ::waitpid(writer, nullptr, 0);
    }
}

// The one coloured pixel, at 1,1, lies below the 3 x 1 target and is clipped away. The two pixels
// drawn are the white an untouched Image starts with, and the third keeps the target's black.
TEST(BitmapPicture, DrawsAnOpaqueClippedCopy)
{
    Image source(2, 2);
    source.setPixel(1, 1, Color{1, 2, 3});
    BitmapPicture picture(std::move(source));
    EXPECT_EQ(picture.size(), (Size{2, 2}));
    Image target(3, 1, PixelFormat::Bgrx32);
    target.fill(kBlack);
    picture.draw(target);
    EXPECT_EQ(target.pixel(0, 0), kWhite);
    EXPECT_EQ(target.pixel(1, 0), kWhite);
    EXPECT_EQ(target.pixel(2, 0), kBlack);
}

} // namespace
