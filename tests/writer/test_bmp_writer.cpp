/*
 * Checks saveBmp by writing into a scratch folder and looking at what is there afterwards: the
 * bytes, the pixels read back, the modes, the links and the exact list of names. The first test
 * proves the header byte by byte, and later ones take bmpHeader as their expectation. Saves that
 * fail or are cut short run in a forked child, under a file size limit or until a signal, while
 * the parent inspects the folder once the child has ended. A stray temporary shows as an extra
 * name in the listing.
 */
#include "core/errors.h"
#include "readers/reader.h"
#include "writer/bmp_writer.h"
#include "support/scratch_folder.h"
#include "support/child_process.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

// The index is not checked, so the file size has to be asserted before fields are read.
std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    // Each byte is widened to unsigned before its shift, because a promoted int would overflow
    // when a byte of 0x80 or more moves up by 24.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t le16(const std::vector<std::uint8_t> &b, std::size_t at) { return b[at] | b[at + 1] << 8; }

// A file that cannot be opened gives an empty vector and no error, so it shows up as a wrong size
// or content.
std::vector<std::uint8_t> fileBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The first channel follows the column, the second the row and the third both, so swapped
// channels, rows or columns change the bytes: pixel (2, 1) is 0x12, 0x21, 0x36.
Color at(int x, int y) { return {std::uint8_t(0x10 + x), std::uint8_t(0x20 + y), std::uint8_t(0x30 + x + 4 * y)}; }

// The base class empties m_dir before each test, which is what lets the tests demand an exact list
// of names.
class BmpWriterTest : public test::ScratchFolderTest {
protected:
    BmpWriterTest() : ScratchFolderTest("writer") {}
};

TEST_F(BmpWriterTest, ThreeByTwoFileFieldByField)
{
    for (PixelFormat format : {PixelFormat::Bgr24, PixelFormat::Bgrx32}) {
        const int bpp = bytesPerPixel(format);
        SCOPED_TRACE(bpp * 8);
        Image image(3, 2, format);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                image.setPixel(x, y, at(x, y));
        const fs::path p = m_dir / "small.bmp";
        saveBmp(image, p);
        const auto b = fileBytes(p);

        // 3 x 3 = 9 bytes pad to 12, 3 x 4 = 12 need none: 24 either way.
        ASSERT_EQ(b.size(), 78u);
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(le32(b, 2), 78u);  // file size
        EXPECT_EQ(le16(b, 6), 0u);   // reserved
        EXPECT_EQ(le16(b, 8), 0u);   // reserved
        EXPECT_EQ(le32(b, 10), 54u); // pixel data offset
        EXPECT_EQ(le32(b, 14), 40u); // header size
        EXPECT_EQ(le32(b, 18), 3u);  // width
        // In BMP a positive height means that rows are stored bottom-up, the order the row loop
        // below expects.
        EXPECT_EQ(le32(b, 22), 2u);  // height, positive
        EXPECT_EQ(le16(b, 26), 1u);  // planes
        EXPECT_EQ(le16(b, 28), std::uint32_t(bpp * 8));
        EXPECT_EQ(le32(b, 30), 0u);  // compression
        EXPECT_EQ(le32(b, 34), 24u); // image size
        // The header's last four fields, the two resolutions and the two colour counts, stay zero.
        for (std::size_t off : {38u, 42u, 46u, 50u})
            EXPECT_EQ(le32(b, off), 0u) << "offset " << off;

        for (int fileRow = 0; fileRow < 2; ++fileRow) {
            const int y = 1 - fileRow; // bottom row first
            // Both formats have a stride of 12 here, so the file's rows start at 54 and 66
            // whatever the pixel size.
            const std::size_t start = 54 + std::size_t(fileRow) * 12;
            for (int x = 0; x < 3; ++x) {
                const std::size_t p0 = start + std::size_t(x * bpp);
                EXPECT_EQ(b[p0], at(x, y).blue) << x << "," << y;
                EXPECT_EQ(b[p0 + 1], at(x, y).green) << x << "," << y;
                EXPECT_EQ(b[p0 + 2], at(x, y).red) << x << "," << y;
                if (bpp == 4) {
                    // setPixel is given three channels only; the spare fourth byte must still hold
                    // 0xFF in the file.
                    EXPECT_EQ(b[p0 + 3], 0xFF);
                }
            }
            if (bpp == 3) {
                for (std::size_t k = start + 9; k < start + 12; ++k)
                    EXPECT_EQ(b[k], 0) << "padding at " << k;
            }
        }
        // Compared with bytes already checked one by one above, so that other tests can rely on
        // bmpHeader for the header they expect.
        const auto header = bmpHeader(image);
        EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 54),
                  std::vector<std::uint8_t>(header.begin(), header.end()));
    }
}

TEST_F(BmpWriterTest, RoundTripThroughTheReader)
{
    // The 24-bit widths cover different row padding: 1 pixel needs 1 byte, 3 need 3, 5 need 1 and
    // 64 need none. Rows of 32 bits never need padding.
    const struct {
        int width, height;
        PixelFormat format;
    } cases[] = {{1, 1, PixelFormat::Bgr24}, {3, 2, PixelFormat::Bgr24}, {5, 7, PixelFormat::Bgr24},
                 {64, 3, PixelFormat::Bgr24}, {3, 2, PixelFormat::Bgrx32}, {17, 9, PixelFormat::Bgrx32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(bytesPerPixel(c.format) * 8) + " bits");
        const Image image = test::randomImage(c.width, c.height, c.format, 11);
        const fs::path p = m_dir / "round.bmp";
        saveBmp(image, p);
        for (bool drawOnce : {false, true}) {
            const auto picture = loadPicture(standardReaders({}), p, {.drawOnce = drawOnce});
            // Stops here on a wrong size, since the pixel loop below would otherwise compare
            // positions that one of the two images lacks.
            ASSERT_EQ(picture->size(), image.size());
            // The comparison goes by colour and not by stored bytes, so 32-bit pictures can be
            // checked whatever format the target has.
            Image target(c.width, c.height);
            target.fill(kBlack);
            picture->draw(target);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(target.pixel(x, y), image.pixel(x, y)) << x << "," << y;
        }
    }
}

// Narrow rows are gathered into a buffer and wider ones written from the
// image, IOV_MAX of them a call: every width and a height past IOV_MAX give
// the header and then the rows bottom-up, each as the image holds it. A
// picture without pixels is its header alone.
TEST_F(BmpWriterTest, EveryRowWidthWritesTheImagesRows)
{
    // The strides lie on both sides of 512 bytes: 169, 170 and 171 pixels of 24 bits take 508, 512
    // and 516, and 127 and 128 pixels of 32 bits take 508 and 512. Heights from 1030 up pass the
    // 1024 buffers Linux accepts in one call, and 2100 rows need at least three such calls. Zero
    // width and zero height are both tried.
    const struct {
        int width, height;
        PixelFormat format;
    } cases[] = {{1, 1100, PixelFormat::Bgr24},   {169, 1030, PixelFormat::Bgr24}, {170, 1030, PixelFormat::Bgr24},
                 {171, 1030, PixelFormat::Bgr24}, {1224, 3, PixelFormat::Bgr24},   {127, 1500, PixelFormat::Bgrx32},
                 {128, 1500, PixelFormat::Bgrx32}, {1500, 2100, PixelFormat::Bgr24}, {0, 3, PixelFormat::Bgr24},
                 {0, 3, PixelFormat::Bgrx32},      {5, 0, PixelFormat::Bgr24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::to_string(bytesPerPixel(c.format) * 8) + " bits");
        const Image image = test::randomImage(c.width, c.height, c.format, 5);
        const fs::path p = m_dir / "rows.bmp";
        saveBmp(image, p);
        const auto b = fileBytes(p);
        // Must hold before the comparisons below, which read from b without a bounds check.
        ASSERT_EQ(b.size(), kBmpHeaderSize + image.byteCount());
        const auto header = bmpHeader(image);
        ASSERT_TRUE(std::equal(header.begin(), header.end(), b.begin()));
        for (int y = 0; y < c.height; ++y) {
            // Image row y lies height - 1 - y rows after the header. The whole stride is compared,
            // padding included; with a width of zero the range is empty and the check passes.
            const std::uint8_t *stored = b.data() + kBmpHeaderSize + std::size_t(c.height - 1 - y) * image.stride();
            ASSERT_TRUE(std::equal(stored, stored + image.stride(), image.row(y))) << "row " << y;
        }
    }
}

// Workers saving into one folder at once, each replacing its own file again
// and again: every file ends as its last save, and no temporary is left.
TEST_F(BmpWriterTest, SavesSideBySideIntoOneFolder)
{
    constexpr int kThreads = 8, kRounds = 6;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        std::vector<std::thread> workers;
        std::atomic<int> failures{0};
        // The worker number is captured by value, because the loop goes on changing t while the
        // threads run.
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    // The width tells the workers apart and the second channel the rounds, so a
                    // file with another worker's picture or an earlier round's is recognised
                    // below.
                    Image image(40 + t, 30);
                    image.fill(Color{std::uint8_t(t), std::uint8_t(round), 7});
                    try {
                        saveBmp(image, m_dir / ("out" + std::to_string(t) + ".bmp"), {.namedTemporary = named});
                    } catch (const IoError &) {
                        // An exception leaving a thread's function would end the whole test
                        // program, so failures are counted in an atomic and checked after the
                        // join.
                        ++failures;
                    }
                }
            });
        for (auto &w : workers)
            w.join();
        EXPECT_EQ(failures, 0);
        ASSERT_EQ(entries(m_dir).size(), std::size_t(kThreads));
        for (int t = 0; t < kThreads; ++t) {
            const auto picture = loadPicture(standardReaders({}), m_dir / ("out" + std::to_string(t) + ".bmp"));
            Image read(picture->size().width, picture->size().height);
            picture->draw(read);
            EXPECT_EQ(read.size(), (Size{40 + t, 30}));
            // Column 39 is inside even the narrowest picture, 40 wide, and the second channel must
            // be that of the last round, 5.
            EXPECT_EQ(read.pixel(39, 29), (Color{std::uint8_t(t), kRounds - 1, 7}));
        }
    }
}

TEST(BmpSaveName, ExtensionReplacedFromTheLastDot)
{
    // A dot in a folder's name is not an extension, so "dir.x/name" only gains one. A leading dot
    // does count: ".hidden" becomes ".bmp", unlike in std::filesystem, which sees no extension
    // there.
    const struct {
        const char *chosen;
        const char *saved;
    } cases[] = {
        {"eredmeny", "eredmeny.bmp"},       {"a.b.jpg", "a.b.bmp"},       {"kep.BMP", "kep.bmp"},
        {"dir.x/name", "dir.x/name.bmp"},   {"dir.x/name.png", "dir.x/name.bmp"},
        {".hidden", ".bmp"},                {"trailing.", "trailing.bmp"}, {"/abs/p.q/r", "/abs/p.q/r.bmp"},
        {"already.bmp", "already.bmp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bmpSaveName(c.chosen), fs::path(c.saved)) << c.chosen;
}

TEST_F(BmpWriterTest, CannotCreateInAMissingFolderOrOverAFolder)
{
    const fs::path missing = m_dir / "no such folder" / "out.bmp";
    const fs::path folder = m_dir / "folder.bmp";
    fs::create_directory(folder);
    for (const fs::path &p : {missing, folder}) {
        SCOPED_TRACE(p.string());
        try {
            saveBmp(Image(2, 2), p);
            ADD_FAILURE() << "no error";
        } catch (const IoError &e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + p.string());
        }
    }
    // A refused save leaves no trace: the missing folder has not been created, and no temporary
    // lies beside the existing folder or in it.
    EXPECT_EQ(entries(m_dir), std::vector<std::string>{"folder.bmp"});
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(BmpWriterTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    const fs::path p = m_dir / "keep.bmp";
    // The new file would take 54 + 100 x 300 = 30054 bytes, far over the child's limit of 4096.
    // The helper ignores SIGXFSZ, so the limit appears as a failed write and does not kill the
    // child.
    const std::string old(1000, 'o');
    std::ofstream(p, std::ios::binary) << old;

    // A file size limit in a child process makes the write fail part-way.
    EXPECT_EQ(test::saveUnderFileSizeLimit([&] { saveBmp(Image(100, 100), p); }), "Stream write error");

    const auto kept = fileBytes(p);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
    EXPECT_EQ(entries(m_dir), std::vector<std::string>{"keep.bmp"});
}

TEST_F(BmpWriterTest, ReplacingKeepsTheModeAndNewFilesFollowTheUmask)
{
    const fs::path p = m_dir / "mode.bmp";
    std::ofstream(p) << "old";
    ::chmod(p.c_str(), 0640);
    // A file renamed into place brings its own mode, so the old file's 0640 has to be carried over
    // to it.
    saveBmp(Image(2, 2), p);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Rows of 2 x 3 = 6 bytes pad to 8, and two of them make 16.
    EXPECT_EQ(st.st_size, 54 + 16);

    // A new file gets 0666 without the bits of the umask: 0666 & ~027 is 0640. The umask belongs
    // to the whole process, so it is put back right after the save.
    const mode_t mask = ::umask(027);
    saveBmp(Image(2, 2), m_dir / "new.bmp");
    ::umask(mask);
    ASSERT_EQ(::stat((m_dir / "new.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(m_dir), (std::vector<std::string>{"mode.bmp", "new.bmp"}));
}

TEST_F(BmpWriterTest, SavingThroughALinkWritesItsTarget)
{
    fs::create_directory(m_dir / "real");
    const fs::path target = m_dir / "real" / "target.bmp";
    std::ofstream(target) << "old";
    const fs::path link = m_dir / "link.bmp";
    // The link's target is relative and counts from the folder of the link, not from the working
    // directory.
    fs::create_symlink("real/target.bmp", link);

    saveBmp(Image(3, 2), link);
    // Renaming a temporary onto the link's own path would have put a plain file in place of the
    // link.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("real/target.bmp"));
    EXPECT_EQ(fs::file_size(target), 78u);
    EXPECT_EQ(entries(m_dir / "real"), std::vector<std::string>{"target.bmp"});
}

TEST_F(BmpWriterTest, ReadOnlyFileIsNotReplaced)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, who may write any file";
    const fs::path p = m_dir / "locked.bmp";
    std::ofstream(p) << "old";
    ::chmod(p.c_str(), 0444);
    // Renaming over a file needs write permission on the folder only, so the file's own mode would
    // not stop a replace; the save has to refuse by itself.
    EXPECT_THROW(saveBmp(Image(2, 2), p), IoError);
    EXPECT_EQ(fs::file_size(p), 3u);
}

// A folder the user cannot write holding a file the user can: there is no
// room for a temporary, so the save is refused and the old file kept, even
// where writing in place would have run out of space half-way.
TEST_F(BmpWriterTest, NoRoomForATemporaryKeepsTheOldFile)
{
    const fs::path folder = m_dir / "locked";
    fs::create_directory(folder);
    const fs::path p = folder / "keep.bmp";
    const std::string old(1000, 'o');
    std::ofstream(p, std::ios::binary) << old;
    constexpr uid_t kNobody = 65534;
    // As root the child switches to kNobody, so the file is handed to that user while the folder
    // stays root's. Any other user owns both, and mode 0555 alone closes the folder.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    }
    ::chmod(folder.c_str(), 0555);

    // The message is kept and checked after the folder's mode is back at 0755, so that TearDown
    // can remove the folder.
    const std::string message = test::saveUnderFileSizeLimit([&] { saveBmp(Image(100, 100), p); }, kNobody);
    ::chmod(folder.c_str(), 0755);
    // "Stream write error" here would mean that writing had begun; the refusal has to come before
    // the first byte.
    EXPECT_EQ(message, "Cannot create file " + p.string());
    const auto kept = fileBytes(p);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), old);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"keep.bmp"});
}

// Workers in a forked child, each replacing its own file again and again
// (worker 0 a big picture, the others small ones, so that the signal finds
// long writes and frequent renames alike) until a signal ends the child.
struct SaversUntilSignal {
    int workers;
    bool mixNamed; // odd workers through named temporaries
    int signal;
};

Size saverSize(int worker) { return worker == 0 ? Size{2000, 1500} : Size{40 + worker, 30}; }

std::string saverName(int worker) { return "out" + std::to_string(worker) + ".bmp"; }

// A worker saves the same size every time, so a whole file has one possible length, old or new.
// Worker 0 gives 54 + 6000 x 1500 = 9000054 bytes, worker 1 gives 54 + 124 x 30 = 3774.
std::uintmax_t saverFileSize(int worker)
{
    const Size size = saverSize(worker);
    return kBmpHeaderSize + rowStride(size.width, PixelFormat::Bgr24) * std::size_t(size.height);
}

test::ChildEnd runSaversUntilSignal(const fs::path &folder, const SaversUntilSignal &run)
{
    // Every file is saved once before the fork, so each save in the child is a replace, and the
    // size checks hold even for a worker stopped during its first round.
    for (int t = 0; t < run.workers; ++t)
        saveBmp(Image(saverSize(t).width, saverSize(t).height), folder / saverName(t));
    return test::inChild(
        [&] {
            // The threads start inside the child because fork carries over only the calling
            // thread.
            std::vector<std::thread> workers;
            for (int t = 0; t < run.workers; ++t)
                workers.emplace_back([&, t] {
                    const Image image(saverSize(t).width, saverSize(t).height);
                    // With mixNamed and eight workers, 1, 3, 5 and 7 use named temporaries and the
                    // others unnamed ones, all in one folder.
                    const SaveOptions options{.namedTemporary = run.mixNamed && t % 2 == 1};
                    for (;;)
                        saveBmp(image, folder / saverName(t), options);
                });
            // The workers loop forever, so the joins only hold the child until the signal comes. A
            // save that throws ends the child with SIGABRT, which the callers notice as the wrong
            // signal.
            for (auto &w : workers)
                w.join();
            return 0;
        },
        120, run.signal);
}

bool unnamedFilesWork(const fs::path &folder)
{
    // O_TMPFILE takes the folder's path and fails where the file system lacks support. The file
    // opened here never gets a name, so closing it removes it.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// A signal that ends the program while any number of threads save leaves
// none of their temporaries: unnamed ones vanish with the process, and named
// ones, like the hidden name an unnamed one takes to replace a file, are
// removed before the signal takes its course. Every file stays whole.
TEST_F(BmpWriterTest, EndingSignalsLeaveNoTemporaryOfAnyWorker)
{
    const struct {
        const char *name;
        int signal;
    } signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGPIPE", SIGPIPE}};
    for (const auto &s : signals)
        for (const SaversUntilSignal run : {SaversUntilSignal{1, false, s.signal}, SaversUntilSignal{1, true, s.signal},
                                            SaversUntilSignal{8, true, s.signal}}) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(run.workers) + " workers" +
                         (run.mixNamed ? ", named temporaries" : ", unnamed temporaries"));
            const fs::path folder = m_dir / "signals";
            fs::remove_all(folder);
            fs::create_directory(folder);
            const test::ChildEnd end = runSaversUntilSignal(folder, run);
            // The child has to die of the signal itself; cleaning up and then exiting normally
            // would give 0 here.
            EXPECT_EQ(end.signal, s.signal);
            std::vector<std::string> expected;
            for (int t = 0; t < run.workers; ++t) {
                expected.push_back(saverName(t));
                EXPECT_EQ(fs::file_size(folder / saverName(t)), saverFileSize(t)) << saverName(t);
            }
            // entries() sorts as text, which differs from worker order once there are ten:
            // "out10.bmp" comes before "out2.bmp".
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(entries(folder), expected);
        }
}

// SIGKILL cannot be caught. Each file is still whole, old or new, and what
// a worker can leave is the one hidden name its unnamed file takes between
// linking and renaming it over the file, itself a whole copy.
TEST_F(BmpWriterTest, KillSignalLeavesAtMostTheHiddenNameOfAReplace)
{
    for (const int workers : {1, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const fs::path folder = m_dir / "killed";
        fs::remove_all(folder);
        fs::create_directory(folder);
        if (!unnamedFilesWork(folder))
            GTEST_SKIP() << "the file system has no unnamed files";
        const test::ChildEnd end = runSaversUntilSignal(folder, {workers, false, SIGKILL});
        EXPECT_EQ(end.signal, SIGKILL);
        for (int t = 0; t < workers; ++t) {
            SCOPED_TRACE(saverName(t));
            EXPECT_EQ(fs::file_size(folder / saverName(t)), saverFileSize(t));
            int hidden = 0;
            for (const std::string &name : entries(folder)) {
                // The dot after the full name keeps workers apart: ".out1.bmp." does not match a
                // name that belongs to worker 10.
                if (!name.starts_with("." + saverName(t) + "."))
                    continue;
                ++hidden;
                EXPECT_EQ(fs::file_size(folder / name), saverFileSize(t)) << name;
            }
            // A worker finishes one save before it starts the next, so it can be between linking
            // and renaming for one file at most.
            EXPECT_LE(hidden, 1);
        }
        // Counts the names that start like a worker's file or its hidden name; any other entry
        // makes the total fall short.
        std::size_t ours = 0;
        for (const std::string &name : entries(folder))
            ours += name.starts_with("out") || name.starts_with(".out");
        EXPECT_EQ(ours, entries(folder).size());
    }
}

// Links are written through to the file they name, created when missing;
// devices and pipes are written as they are, never replaced by a file.
TEST_F(BmpWriterTest, LinksAndSpecialFiles)
{
    // The header and 16 bytes of pixels, 70 in all. The comparisons below need every new 2 x 2
    // image to hold the same pixels as this one.
    const std::vector<std::uint8_t> expected = [] {
        Image image(2, 2);
        const auto h = bmpHeader(image);
        std::vector<std::uint8_t> b(h.begin(), h.end());
        b.insert(b.end(), image.bits(), image.bits() + image.byteCount());
        return b;
    }();

    const fs::path dangling = m_dir / "dangling.bmp";
    // The link is made before its folders, and the file it names does not exist until the save
    // creates it.
    fs::create_symlink("made/by/link.bmp", dangling);
    fs::create_directories(m_dir / "made" / "by");
    saveBmp(Image(2, 2), dangling);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(fileBytes(m_dir / "made" / "by" / "link.bmp"), expected);

    const fs::path toDevice = m_dir / "null.bmp";
    fs::create_symlink("/dev/null", toDevice);
    saveBmp(Image(2, 2), toDevice);
    EXPECT_TRUE(fs::is_symlink(toDevice));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const fs::path fifo = m_dir / "fifo.bmp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reading end, open before the save so that the write does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The 70 bytes fit into the pipe's buffer, so the save can finish before anything is read, and
    // a single read then gets them all.
    saveBmp(Image(2, 2), fifo);
    // One byte more than expected, so that output that is too long shows as a mismatch and is not
    // cut to the right length. A failed read counts as zero bytes.
    std::vector<std::uint8_t> piped(expected.size() + 1);
    piped.resize(std::size_t(std::max<ssize_t>(0, ::read(reader, piped.data(), piped.size()))));
    ::close(reader);
    EXPECT_EQ(piped, expected);
    EXPECT_TRUE(fs::is_fifo(fifo));

    const fs::path loop = m_dir / "loop.bmp";
    // A link to itself can never be resolved; the error has to name the path as it was given.
    fs::create_symlink("loop.bmp", loop);
    try {
        saveBmp(Image(2, 2), loop);
        ADD_FAILURE() << "a link loop was written";
    } catch (const IoError &e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + loop.string());
    }
    EXPECT_TRUE(fs::is_symlink(loop));
}

// Both ways of writing give the same bytes, with or without the syncs.
TEST_F(BmpWriterTest, NamedAndDurableSavesWriteTheSameFile)
{
    Image image(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, at(x, y));
    saveBmp(image, m_dir / "plain.bmp");
    for (const SaveOptions options : {SaveOptions{true, false}, SaveOptions{false, true}, SaveOptions{true, true}}) {
        // The first pass creates other.bmp and the later two replace it, so both cases are
        // compared with the plain save.
        saveBmp(image, m_dir / "other.bmp", options);
        EXPECT_EQ(fileBytes(m_dir / "other.bmp"), fileBytes(m_dir / "plain.bmp"));
    }
    EXPECT_EQ(entries(m_dir), (std::vector<std::string>{"other.bmp", "plain.bmp"}));
}

TEST_F(BmpWriterTest, LongNamesStillGoThroughATemporary)
{
    // The name has 254 bytes, one below the usual limit of 255 on Linux, so a temporary's name
    // made of the whole name with a dot before and after it would not fit.
    const fs::path p = m_dir / (std::string(250, 'n') + ".bmp");
    // The unnamed pass creates the file and the named pass replaces it; a single entry must remain
    // after each.
    for (const bool named : {false, true}) {
        saveBmp(Image(3, 2), p, {.namedTemporary = named});
        EXPECT_EQ(fs::file_size(p), 78u);
        EXPECT_EQ(entries(m_dir).size(), 1u);
    }
}

} // namespace
