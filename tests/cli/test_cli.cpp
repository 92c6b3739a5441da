#include "core/edge_fade.h"
#include "core/errors.h"
#include "writer/bmp_writer.h"

#include "support/test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0; // the tool's largest resident size
};

std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class BatchToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("tavirel-cli-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the tool in the test's folder, stdin empty, both streams captured,
    // optionally under a file-size limit.
    ToolRun run(const std::vector<std::string> &args, rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        const fs::path outFile = m_dir / ".stdout", errFile = m_dir / ".stderr";
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(120);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::vector<char *> argv{const_cast<char *>(TAVIREL_FADE)};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TAVIREL_FADE, argv.data());
            ::_exit(121);
        }
        ToolRun r;
        int status = 0;
        rusage usage{};
        if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        r.peakKiB = usage.ru_maxrss;
        r.out = slurp(outFile);
        r.err = slurp(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return r;
    }

    fs::path saveInput(const std::string &name, const Image &image)
    {
        const fs::path p = m_dir / name;
        fs::create_directories(p.parent_path());
        saveBmp(image, p);
        return p;
    }

    // The file the tool should write for an image: the core's fade, K times,
    // through the writer.
    std::string expectedFile(const Image &source, int bandWidth, Color fade, int fades)
    {
        Image image = source.clone();
        for (int k = 0; k < fades; ++k)
            fadeEdges(image, bandWidth, fade);
        const fs::path p = m_dir / ".expected.bmp";
        saveBmp(image, p);
        std::string bytes = slurp(p);
        fs::remove(p);
        return bytes;
    }

    std::vector<std::string> files(const fs::path &dir) const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                names.push_back(fs::relative(e.path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

TEST_F(BatchToolTest, UsageErrors)
{
    saveInput("in.bmp", Image(4, 4));
    fs::create_directory(m_dir / "out");
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "-o OUT or -d DIR is needed"},
        {{"in.bmp"}, "-o OUT or -d DIR is needed"},
        {{"-d", "out"}, "no INPUT given"},
        {{"-o", "x.bmp", "in.bmp", "in.bmp"}, "-o takes a single INPUT"},
        {{"-o", "x.bmp", "-d", "out", "in.bmp"}, "-o and -d cannot be used together"},
        {{"-x", "-d", "out", "in.bmp"}, "unknown option -x"},
        {{"--width=5", "-d", "out", "in.bmp"}, "unknown option --width=5"},
        {{"-w", "0", "-d", "out", "in.bmp"}, "-w takes a whole number from 1 to 100, not '0'"},
        {{"-w", "101", "-d", "out", "in.bmp"}, "-w takes a whole number from 1 to 100, not '101'"},
        {{"-w", "ten", "-d", "out", "in.bmp"}, "not 'ten'"},
        {{"-w", "-5", "-d", "out", "in.bmp"}, "not '-5'"},
        {{"-w", "99999999999999999999", "-d", "out", "in.bmp"}, "-w takes a whole number"},
        {{"-d", "out", "in.bmp", "-w"}, "-w needs a value"},
        {{"-c", "FFFFF", "-d", "out", "in.bmp"}, "-c takes six hex digits"},
        {{"-c", "FFFFFFF", "-d", "out", "in.bmp"}, "-c takes six hex digits"},
        {{"-c", "GG0000", "-d", "out", "in.bmp"}, "-c takes six hex digits"},
        {{"-c", "#FF000", "-d", "out", "in.bmp"}, "-c takes six hex digits"},
        {{"-r", "-1", "-d", "out", "in.bmp"}, "-r takes a whole number"},
        {{"-j", "0", "-d", "out", "in.bmp"}, "-j takes a whole number"},
        {{"-o", "", "in.bmp"}, "-o needs a non-empty name"},
        {{"--memory", "lots", "-d", "out", "in.bmp"}, "--memory takes a size such as 500M or 2G, not 'lots'"},
        {{"--memory=0", "-d", "out", "in.bmp"}, "--memory takes a size"},
        {{"--memory", "5T", "-d", "out", "in.bmp"}, "--memory takes a size"},
        {{"-d", "out", "in.bmp", "--memory"}, "--memory needs a size"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += "'" + a + "' ";
        SCOPED_TRACE(line);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("tavirel-fade: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage: tavirel-fade [-w N] [-c RRGGBB] [-r K] [-j J] [-q] [--sync] [--memory SIZE]"),
                  std::string::npos);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"in.bmp"});
}

TEST_F(BatchToolTest, HelpGoesToStandardOutput)
{
    const ToolRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: tavirel-fade ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("-w N"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST_F(BatchToolTest, FadesLikeTheCore)
{
    const Image source = test::randomImage(37, 23, PixelFormat::Bgr24, 1);
    saveInput("in.bmp", source);
    const struct {
        std::vector<std::string> options;
        int bandWidth;
        Color fade;
        int fades;
    } cases[] = {
        {{}, 10, kWhite, 1},
        {{"-w", "7", "-c", "ff8000", "-r", "2"}, 7, Color{255, 128, 0}, 2},
        {{"-w100", "-c000000"}, 100, kBlack, 1},
        {{"-w", "1", "-r", "3", "-c", "12AB0F"}, 1, Color{0x12, 0xAB, 0x0F}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bandWidth);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", "out.bmp", "in.bmp"});
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(slurp(m_dir / "out.bmp"), expectedFile(source, c.bandWidth, c.fade, c.fades));
    }
}

TEST_F(BatchToolTest, ZeroFadesOnlyConverts)
{
    const Image source = test::randomImage(5, 3, PixelFormat::Bgr24, 2);
    const fs::path in = saveInput("in.bmp", source);
    // An extension other than .bmp becomes .bmp, as the save command forces it.
    const ToolRun r = run({"-r", "0", "-o", "copy.png", "in.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(m_dir / "copy.png"));
    EXPECT_EQ(slurp(m_dir / "copy.bmp"), slurp(in));
}

TEST_F(BatchToolTest, OutputDirectoryTakesEachBaseName)
{
    const Image a = test::randomImage(20, 20, PixelFormat::Bgr24, 3);
    const Image b = test::randomImage(31, 7, PixelFormat::Bgr24, 4);
    const Image c = test::randomImage(1, 1, PixelFormat::Bgr24, 5);
    saveInput("one/a.bmp", a);
    saveInput("two/b.b.bmp", b);
    saveInput("two/C.BMP", c);
    fs::create_directory(m_dir / "out");
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const ToolRun r = run({"-j", jobs, "-w", "3", "-d", "out", "one/a.bmp", "two/b.b.bmp", "two/C.BMP"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(files(m_dir / "out"), (std::vector<std::string>{"C.bmp", "a.bmp", "b.b.bmp"}));
        EXPECT_EQ(slurp(m_dir / "out/a.bmp"), expectedFile(a, 3, kWhite, 1));
        EXPECT_EQ(slurp(m_dir / "out/b.b.bmp"), expectedFile(b, 3, kWhite, 1));
        EXPECT_EQ(slurp(m_dir / "out/C.bmp"), expectedFile(c, 3, kWhite, 1));
        fs::remove_all(m_dir / "out");
        fs::create_directory(m_dir / "out");
    }
}

TEST_F(BatchToolTest, FailingInputsAreReportedAndTheOthersWritten)
{
    const Image good = test::randomImage(12, 9, PixelFormat::Bgr24, 6);
    saveInput("good.bmp", good);
    saveInput("later.bmp", good);
    std::ofstream(m_dir / "broken.bmp", std::ios::binary) << "BM this is not a bitmap at all";
    std::ofstream(m_dir / "notes.txt") << "text";
    fs::create_directory(m_dir / "out");

    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const ToolRun r = run({"-j", jobs, "-d", "out", "good.bmp", "missing.bmp", "broken.bmp", "notes.txt",
                           "later.bmp"});
        EXPECT_EQ(r.status, 1);
        for (const char *line : {"missing.bmp: Érvénytelen fájlnév!\n", "broken.bmp: Bitmap image is not valid.\n",
                                 "notes.txt: Unknown picture file extension (.txt)\n"})
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        EXPECT_EQ(files(m_dir / "out"), (std::vector<std::string>{"good.bmp", "later.bmp"}));
        EXPECT_EQ(slurp(m_dir / "out/good.bmp"), expectedFile(good, 10, kWhite, 1));
        fs::remove_all(m_dir / "out");
        fs::create_directory(m_dir / "out");
    }
}

TEST_F(BatchToolTest, OutputFailuresUseTheErrorBoxText)
{
    saveInput("in.bmp", Image(3, 3));
    const ToolRun r = run({"-d", "no such folder", "in.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.bmp: Cannot create file no such folder/in.bmp.\n");
}

TEST_F(BatchToolTest, SharedOutputNameKeepsTheFirstInput)
{
    const Image first = test::randomImage(8, 8, PixelFormat::Bgr24, 7);
    const Image second = test::randomImage(9, 9, PixelFormat::Bgr24, 8);
    saveInput("a/x.bmp", first);
    saveInput("b/x.bmp", second);
    fs::create_directory(m_dir / "out");
    const ToolRun r = run({"-j", "2", "-d", "out", "a/x.bmp", "b/x.bmp", "a/../a/x.bmp"});
    EXPECT_EQ(r.status, 1);
    // Workers report as they finish, so the two lines may come in either order.
    EXPECT_EQ(sortedLines(r.err), (std::vector<std::string>{
                                      "a/../a/x.bmp: Output file out/x.bmp is already written for a/x.bmp.",
                                      "b/x.bmp: Output file out/x.bmp is already written for a/x.bmp.",
                                  }));
    EXPECT_EQ(files(m_dir / "out"), std::vector<std::string>{"x.bmp"});
    EXPECT_EQ(slurp(m_dir / "out/x.bmp"), expectedFile(first, 10, kWhite, 1));
}

TEST_F(BatchToolTest, OutputMayReplaceItsOwnInput)
{
    // The picture is read in full before the new file is renamed over it.
    const Image source = test::randomImage(30, 20, PixelFormat::Bgr24, 9);
    saveInput("pic.bmp", source);
    const ToolRun r = run({"-w", "4", "-o", "pic.bmp", "pic.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(m_dir / "pic.bmp"), expectedFile(source, 4, kWhite, 1));
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"pic.bmp"});
}

} // namespace

namespace {

// A BMP header without its pixels: the picture it claims is black, and
// costs the tool only its working image.
void writeBareBmpHeader(const fs::path &p, int width, int height)
{
    Image probe(1, 1);
    auto h = bmpHeader(probe);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(h.data()), std::streamsize(h.size()));
}

long kibOf(std::uint64_t bytes) { return long(bytes / 1024); }

} // namespace

// Peak memory stays near the picture itself whatever its shape: the writer
// no longer holds an iovec per row, nor the reader a copy of a row.
TEST_F(BatchToolTest, PeakMemoryIsThePictureWhateverItsShape)
{
    writeBareBmpHeader(m_dir / "small.bmp", 1, 1);
    fs::create_directory(m_dir / "out");
    const ToolRun baseline = run({"-q", "-r", "0", "-d", "out", "small.bmp"});
    ASSERT_EQ(baseline.status, 0) << baseline.err;

    const struct {
        const char *name;
        int width, height;
    } cases[] = {
        {"one pixel wide", 1, 40000000},  // 4-byte rows: 160 MB
        {"one row", 40000000, 1},         // a 120 MB row
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBareBmpHeader(m_dir / "shape.bmp", c.width, c.height);
        const ToolRun r = run({"-q", "-r", "0", "-d", "out", "shape.bmp"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::uint64_t image = std::uint64_t(rowStride(c.width, PixelFormat::Bgr24)) * std::uint64_t(c.height);
        EXPECT_EQ(fs::file_size(m_dir / "out" / "shape.bmp"), 54 + image);
        EXPECT_LE(r.peakKiB, baseline.peakKiB + kibOf(image + image / 10));
        fs::remove(m_dir / "out" / "shape.bmp");
    }
}

// Pictures are held only while the budget has room: two that fit one at a
// time are written one after the other, never both in memory, and one
// that alone exceeds it is refused before anything is allocated.
TEST_F(BatchToolTest, MemoryBudgetHoldsTheWorkersBack)
{
    constexpr int kSide = 6000; // 108 MB a picture
    const std::uint64_t image = std::uint64_t(rowStride(kSide, PixelFormat::Bgr24)) * kSide;
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        writeBareBmpHeader(m_dir / name, kSide, kSide);
    writeBareBmpHeader(m_dir / "huge.bmp", 20000, 20000);
    fs::create_directory(m_dir / "out");
    fs::create_directory(m_dir / "out2");

    const ToolRun r = run({"-q", "-r", "0", "-j", "3", "--memory", "150M", "-d", "out", "a.bmp", "b.bmp", "c.bmp", "huge.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "huge.bmp: The picture needs 1145 MiB of memory, more than the 150 MiB the tool may use "
                     "(--memory)\n");
    EXPECT_EQ(files(m_dir / "out"), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
    EXPECT_LT(r.peakKiB, kibOf(2 * image));

    // With room for all three they are held side by side.
    const ToolRun wide = run({"-q", "-r", "0", "-j", "3", "--memory", "1G", "-d", "out2", "a.bmp", "b.bmp", "c.bmp"});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(files(m_dir / "out2"), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
}

TEST_F(BatchToolTest, SyncWritesTheSameFiles)
{
    const Image source = test::randomImage(9, 7);
    saveInput("in.bmp", source);
    const ToolRun r = run({"-q", "--sync", "-o", "out.bmp", "in.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(m_dir / "out.bmp"), expectedFile(source, 10, kWhite, 1));
}

// A file-size limit makes the write fail with the writer's message; the
// tool used to be killed by SIGXFSZ without a word.
TEST_F(BatchToolTest, FileSizeLimitGivesAWriteError)
{
    saveInput("in.bmp", Image(200, 200));
    const ToolRun r = run({"-q", "-o", "out.bmp", "in.bmp"}, 64 * 1024);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.bmp: Stream write error.\n");
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"in.bmp"});
}
