#include "cli/batch_options.h"
#include "cli/module_digest.h"
#include "cli/output.h"
#include "cli/sha256.h"
#include "core/color_names.h"
#include "core/edge_fade.h"
#include "core/errors.h"
#include "readers/reader.h"
#include "writer/bmp_writer.h"
#include "writer/jpeg_writer.h"
#include "writer/png_writer.h"

#include "support/test_images.h"
#include "support/little_endian.h"
#include "support/decoded_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pty.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

using tavirel::test::put16, tavirel::test::put32;

struct ToolRun {
    int status = -1;
    int signal = 0; // the signal that ended the tool, if one did
    std::string out;
    std::string err;
    long peakKiB = 0; // the tool's largest resident size
};

// For messages whose order is not fixed. Line ends are dropped and a final newline adds no empty
// entry, so "b\na\n" gives {"a", "b"} and empty text gives no lines; the size is also used as a
// line count.
std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Reads the whole file as bytes. A file that cannot be opened reads as empty rather than failing,
// so callers check the exit status or the size as well.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class BatchToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep test processes that run at the same time out of
        // each other's folders. Anything left under the same name is removed first, as many tests
        // compare the full list of files.
        m_dir = fs::temp_directory_path() /
                ("tavirel-cli-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Set by a test whose runs could hang on a fault: run() ends the tool
    // with SIGALRM after that long, and reports a status of -1.
    unsigned m_timeLimitSeconds = 0;
    // Set by a test whose tool reads standard input from this file instead
    // of run()'s pipe.
    fs::path m_standardInput;
    // Set by a test whose tool writes its standard output to this descriptor
    // instead of run()'s file, and by one whose tool starts with SIGPIPE
    // ignored, as `trap '' PIPE` leaves it.
    int m_standardOutput = -1;
    bool m_pipeSignalIgnored = false;

    // Runs the tool in the test's folder with the bytes on its standard
    // input (a pipe), both output streams captured, optionally under a
    // file-size limit.
    ToolRun run(const std::vector<std::string> &args, const std::string &input = {},
                rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        const fs::path outFile = m_dir / ".stdout", errFile = m_dir / ".stderr";
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(120);
            const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(m_standardInput.empty() ? pipeFds[0] : ::open(m_standardInput.c_str(), O_RDONLY), 0);
            ::dup2(m_standardOutput >= 0 ? m_standardOutput : out, 1);
            ::dup2(err, 2);
            ::close(pipeFds[1]);
            if (m_pipeSignalIgnored)
                std::signal(SIGPIPE, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (m_unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(122);
            if (m_timeLimitSeconds > 0)
                ::alarm(m_timeLimitSeconds); // kept across exec: a tool that hangs is killed
            exec(args);
        }
        ::close(pipeFds[0]);
        // The tool may not read it all (or at all), so a closed pipe is fine.
        const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
        std::thread feeder([&] {
            for (std::size_t done = 0; done < input.size();) {
                const ssize_t n = ::write(pipeFds[1], input.data() + done, input.size() - done);
                if (n <= 0)
                    break;
                done += std::size_t(n);
            }
            ::close(pipeFds[1]);
        });
        ToolRun r;
        int status = 0;
        rusage usage{};
        if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
            if (WIFEXITED(status))
                r.status = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                r.signal = WTERMSIG(status);
        }
        feeder.join();
        std::signal(SIGPIPE, oldPipe);
        r.peakKiB = usage.ru_maxrss;
        r.out = slurp(outFile);
        r.err = slurp(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return r;
    }

    // Runs the tool with standard error, and the streams named in
    // onTerminal, on a pseudo-terminal of the given width; `out` is what the
    // terminal received (the line discipline turns "\n" into "\r\n").
    ToolRun runOnTerminal(const std::vector<std::string> &args, unsigned short columns,
                          std::vector<int> onTerminal = {})
    {
        int master = -1, slave = -1;
        // The order is rows, columns, then the size in pixels, which is left at zero.
        winsize size{24, columns, 0, 0};
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            return {};
        // Standard error is on the terminal in every such run. The vector was passed by value, so
        // the caller's list stays as it was.
        onTerminal.push_back(2);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(120);
            // A stream not on the terminal is tied to /dev/null: as input it ends at once, as
            // output it is dropped and never shows up in out.
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2})
                ::dup2(std::count(onTerminal.begin(), onTerminal.end(), fd) ? slave : null, fd);
            ::close(master);
            exec(args);
        }
        ::close(slave);
        ToolRun r;
        char buffer[4096];
        // Reads until the tool's side is closed, which Linux reports as an error and not as a zero
        // count; that is why the parent closes its own slave end first. Reading before waiting
        // keeps the tool from blocking on a full terminal buffer. An interrupted read gives -1,
        // which the max turns into an append of nothing before the next try.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
            r.out.append(buffer, std::size_t(std::max<ssize_t>(n, 0)));
        ::close(master);
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
            r.status = WEXITSTATUS(status);
        return r;
    }

    // Turns the child into the tool. The argument pointers lead straight into m_tool and args,
    // which live until execv replaces the process; execv does not change the strings, so the
    // const_casts do no harm. Only a failed execv gets as far as the _exit.
    [[noreturn]] void exec(const std::vector<std::string> &args) const
    {
        std::vector<char *> argv{const_cast<char *>(m_tool.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(m_tool.c_str(), argv.data());
        ::_exit(121);
    }

    // The name may hold folders, as in "one/a.bmp", which are made on the way. The content is a
    // BMP whatever the extension says.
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
        // Works on a clone so that one source can serve several cases. With zero fades the loop is
        // skipped, the result is the plain saved picture, and bandWidth and fade play no part.
        Image image = source.clone();
        for (int k = 0; k < fades; ++k)
            fadeEdges(image, bandWidth, fade);
        // The scratch file lies in the folder the tests list, so it must be gone again before
        // files() is called.
        const fs::path p = m_dir / ".expected.bmp";
        saveBmp(image, p);
        std::string bytes = slurp(p);
        fs::remove(p);
        return bytes;
    }

    // Paths relative to dir, in sorted order so that they compare with a fixed list. Folders are
    // not listed, so an empty one goes unnoticed, and a missing dir throws. The check for a
    // regular file looks through links: a link to a device is left out, one to a plain file is
    // listed.
    std::vector<std::string> files(const fs::path &dir) const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                names.push_back(fs::relative(e.path(), dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Whether file modes hold for the tool's runs: not for root, unless it
    // can run the tool as nobody, which a checkout inside a folder only its
    // owner may enter does not allow.
    bool fileModesHold()
    {
        if (::geteuid() != 0)
            return true;
        const pid_t child = ::fork();
        if (child == 0) {
            const bool reached = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                                 ::access(m_tool.c_str(), X_OK) == 0 && ::access(m_dir.c_str(), R_OK | X_OK) == 0;
            ::_exit(reached ? 0 : 1);
        }
        int status = 0;
        m_unprivileged = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
        return m_unprivileged;
    }

    fs::path m_dir;
    std::string m_tool = TAVIREL_FADE; // the program run
    // Run as nobody when the test runs as root, so that file modes hold.
    bool m_unprivileged = false;
};

TEST_F(BatchToolTest, UsageErrors)
{
    saveInput("in.bmp", Image(4, 4));
    fs::create_directory(m_dir / "out");
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"-o", "out", "in.bmp"}, "-o out is a folder; -d DIR writes into one"},
        {{"-o", "new/", "in.bmp"}, "-o new/ is a folder"},
        {{"-d", "out", "-", "in.bmp", "-"}, "standard input (-) can be read only once"},
        {{"-f", "gif", "-d", "out", "in.bmp"}, "-f takes bmp, png or jpeg, not 'gif'"},
        {{"-d", "out", "in.bmp", "-f"}, "-f needs a value"},
        {{"--quality", "0", "-f", "jpeg", "-d", "out", "in.bmp"}, "--quality takes a whole number from 1 to 100, not '0'"},
        {{"--quality=101", "-f", "jpeg", "-d", "out", "in.bmp"}, "--quality takes a whole number from 1 to 100, not '101'"},
        {{"--quality", "80", "-d", "out", "in.bmp"},
         "--quality is for JPEG output: -f jpeg, or without -f an -o ending in .jpg or .jpeg"},
        {{"--quality", "80", "-f", "png", "-d", "out", "in.bmp"}, "--quality is for JPEG output"},
        {{"--quality", "80", "-o", "x.png", "in.bmp"}, "--quality is for JPEG output"},
        {{"--quality", "80", "-f", "png", "-o", "x.jpg", "in.bmp"}, "--quality is for JPEG output"},
        {{"--quality", "80", "-o", "-", "in.bmp"}, "--quality is for JPEG output"},
        {{"-f", "jpeg", "-d", "out", "in.bmp", "--quality"}, "--quality needs a value"},
        {{"-c", "##FF0000", "-d", "out", "in.bmp"}, "-c takes six hex digits"},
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
        // One line with the reason, one pointing at the help.
        const auto lines = sortedLines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(r.err.rfind("tavirel-fade: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\nTry 'tavirel-fade --help'.\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"in.bmp"});
    EXPECT_FALSE(fs::exists(m_dir / "new"));
}

TEST_F(BatchToolTest, HelpGoesToStandardOutput)
{
    const ToolRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: tavirel-fade ", 0), 0u) << r.out;
    // Each of these has to occur somewhere in the help; the words around them are free to change.
    for (const char *option : {"-w N", "-f FORMAT", "--quality Q", "-h, --help", "--version", "stdin"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_EQ(r.err, "");

    // -h is the same, and needs neither an output nor an INPUT.
    const ToolRun shortForm = run({"-w", "5", "-h"});
    EXPECT_EQ(shortForm.status, 0);
    EXPECT_EQ(shortForm.out, r.out);
}

// The version is the project's, as CMake declares it.
TEST_F(BatchToolTest, VersionIsTheProjects)
{
    // The match keeps iterators into the searched string, so cmake must stay alive and unchanged
    // until declared[1] has been read below.
    std::smatch declared;
    const std::string cmake = slurp(fs::path(TAVIREL_TEST_DATA) / "../../CMakeLists.txt");
    ASSERT_TRUE(std::regex_search(cmake, declared, std::regex(R"(project\(Tavirel VERSION ([0-9.]+))")));
    const ToolRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tavirel-fade " + declared[1].str() + "\n");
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
        {{"-w", "2", "-c", "#FF0000"}, 2, Color{255, 0, 0}, 1},
        {{"-w", "5", "-c#0a0b0c"}, 5, Color{10, 11, 12}, 1},
        {{"-w", "4", "-c", "DarkOrange"}, 4, Color{255, 140, 0}, 1},
        {{"-w", "3", "-c#08f"}, 3, Color{0, 0x88, 0xFF}, 1},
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
    // An extension that names no format becomes .bmp, as the save command forces it.
    const ToolRun r = run({"-r", "0", "-o", "copy.gif", "in.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(m_dir / "copy.gif"));
    EXPECT_EQ(slurp(m_dir / "copy.bmp"), slurp(in));
}

namespace {

// A 24-bit BMP of random pixels and padding, its fields and layout chosen.
struct BmpShape {
    int width, height;
    std::uint32_t infoSize = 40; // 40 or 124
    bool topDown = false;
    std::uint32_t gap = 0;       // bytes between the header and the pixels
    int missingRows = 0;         // cut off the end
    std::string trailing = {};   // after the pixels
};

// Builds the file field by field instead of through the writer, so that it can hold what a save
// never produces.
std::string bmp24(const BmpShape &b)
{
    // Rows are padded to a multiple of four bytes: width 5 gives 15, then 18 & ~3 = 16, while
    // width 8 gives 24 and needs no padding.
    const std::uint32_t stride = (std::uint32_t(b.width) * 3 + 3) & ~3u;
    // The 14-byte file header, the info header and the gap. The case with infoSize 124 and a gap
    // of 6 has its pixels at 144.
    const std::uint32_t offset = 14 + b.infoSize + b.gap;
    std::string f = "BM";
    put32(f, 0); // a size field that lies
    put32(f, 0);
    put32(f, offset);
    put32(f, b.infoSize);
    put32(f, std::uint32_t(b.width));
    // A negative height marks rows stored from the top down.
    put32(f, std::uint32_t(b.topDown ? -b.height : b.height));
    put16(f, 1);
    put16(f, 24);
    put32(f, 0);
    put32(f, 0);
    put32(f, 2835); // resolutions, which a save leaves at zero
    put32(f, 2835);
    // Only 46 bytes have been written so far. The filler covers the last 8 bytes of the 40-byte
    // header, the rest of a longer one, and the gap, so none of these bytes is the zero a reader
    // might expect.
    f.resize(offset, '\x5A');
    // Seeded from the size, so a shape gives the same bytes in every run.
    std::mt19937 random(std::uint32_t(b.width * 31 + b.height));
    // Padding gets random bytes too, which would show in the output if rows were copied with it.
    // Missing rows are left out at the end: 8 x 6 with two missing gives 24 * 4 = 96 bytes of
    // pixels, though the header still says six rows.
    for (std::uint32_t i = 0; i < stride * std::uint32_t(b.height - b.missingRows); ++i)
        f.push_back(char(random()));
    return f + b.trailing;
}

} // namespace

// Without a fade a BMP comes out as the window saves it, though a file whose
// rows are already the saved ones is copied rather than drawn: its own
// header, resolutions, gap and trailing bytes give way, and padding, row
// order and missing rows are never copied as they stand.
TEST_F(BatchToolTest, ZeroFadesSaveBmpsAsDrawn)
{
    const struct {
        const char *name;
        BmpShape shape;
    } cases[] = {
        {"rows without padding", {.width = 8, .height = 5}},
        {"a V5 header, a gap and trailing bytes",
         {.width = 12, .height = 3, .infoSize = 124, .gap = 6, .trailing = "trailing"}},
        {"padded rows", {.width = 5, .height = 4}},
        {"top-down", {.width = 8, .height = 4, .topDown = true}},
        {"rows missing", {.width = 8, .height = 6, .missingRows = 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = m_dir / "in.bmp";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the tool starts.
        std::ofstream(in, std::ios::binary) << bmp24(c.shape);
        const ToolRun r = run({"-r", "0", "-o", "out.bmp", "in.bmp"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The expected picture is the input as decoded and saved again. The band and the colour
        // are only there to fill the parameters, as there are no fades.
        EXPECT_EQ(slurp(m_dir / "out.bmp"), expectedFile(test::decodedFile(in), 1, kWhite, 0));
    }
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
        // The folder is emptied for the next round, which could otherwise pass on the files of
        // this one.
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
        for (const char *line : {"missing.bmp: No such file or directory\n", "broken.bmp: Bitmap image is not valid.\n",
                                 "notes.txt: Unknown picture file extension (.txt)\n"})
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
        EXPECT_TRUE(r.err.ends_with("\ntavirel-fade: 3 of 5 pictures failed\n")) << r.err;
        EXPECT_EQ(files(m_dir / "out"), (std::vector<std::string>{"good.bmp", "later.bmp"}));
        EXPECT_EQ(slurp(m_dir / "out/good.bmp"), expectedFile(good, 10, kWhite, 1));
        fs::remove_all(m_dir / "out");
        fs::create_directory(m_dir / "out");
    }
}

// Two digits make a byte, so "474946" gives "GIF". An odd last digit is ignored.
std::string hexBytes(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// A worker draws each picture into the image the one before left, where the
// sizes agree, and skips the white below pictures that cover every pixel:
// nothing of an earlier picture may show through a transparent one, a short
// file or one drawn after a failure, so each output is the file's own run's.
TEST_F(BatchToolTest, PicturesOfOneWorkerShowNothingOfEachOther)
{
    saveInput("a.bmp", test::randomImage(6, 4, PixelFormat::Bgr24, 40));
    // 6 x 4, transparent but for one blue pixel at (1, 1).
    std::ofstream(m_dir / "b.gif", std::ios::binary)
        << hexBytes("47494638396106000400820000ff00000000ff00000000000000000000000000000000000021f9040100"
                    "0000002c000000000600040000031008008000100800800000080080000009003b");
    saveInput("c.bmp", test::randomImage(6, 4, PixelFormat::Bgr24, 41));
    // 6 x 4 whose file ends after two of its 20-byte rows: the top two are black.
    const fs::path cut = saveInput("short.bmp", test::randomImage(6, 4, PixelFormat::Bgr24, 42));
    fs::resize_file(cut, 54 + 2 * 20);
    // 4 x 3 with no colour table at all: it loads and fails when drawn.
    std::ofstream(m_dir / "d.gif", std::ios::binary)
        << hexBytes("474946383961040003000000002c00000000040003000003081811811111181191003b");
    saveInput("e.bmp", test::randomImage(4, 3, PixelFormat::Bgr24, 43));
    saveInput("f.bmp", test::randomImage(5, 3, PixelFormat::Bgr24, 44));
    saveInput("g.bmp", test::randomImage(5, 3, PixelFormat::Bgr24, 45));
    const std::vector<std::string> inputs = {"a.bmp", "b.gif", "c.bmp", "short.bmp", "d.gif", "e.bmp", "f.bmp", "g.bmp"};

    std::vector<std::string> args = {"-j", "1", "-r", "0", "-d", "out"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "d.gif: GIF: the image has neither a global nor a local colour table.\n"
                     "tavirel-fade: 1 of 8 pictures failed\n");
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        const std::string written = "out/" + fs::path(input).stem().string() + ".bmp";
        const ToolRun own = run({"-r", "0", "-o", "own.bmp", input});
        if (input == "d.gif") {
            EXPECT_EQ(own.status, 1);
            EXPECT_FALSE(fs::exists(m_dir / written));
            continue;
        }
        ASSERT_EQ(own.status, 0) << own.err;
        EXPECT_EQ(slurp(m_dir / written), slurp(m_dir / "own.bmp"));
    }

    const Image clear = test::decodedFile(m_dir / "out/b.bmp");
    EXPECT_EQ(clear.pixel(0, 0), kWhite);
    EXPECT_EQ(clear.pixel(1, 1), (Color{0, 0, 255}));
    EXPECT_EQ(clear.pixel(5, 3), kWhite);
    const Image shortened = test::decodedFile(m_dir / "out/short.bmp");
    const Image full = test::randomImage(6, 4, PixelFormat::Bgr24, 42);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(shortened.pixel(x, y), y < 2 ? kBlack : full.pixel(x, y)) << x << "," << y;
}

TEST_F(BatchToolTest, OutputFailuresGiveTheSystemsReason)
{
    saveInput("in.bmp", Image(3, 3));
    fs::create_directories(m_dir / "out folder" / "in.bmp");
    const ToolRun r = run({"-d", "out folder", "in.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.bmp: Cannot create file out folder/in.bmp: Is a directory\n");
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
                                      "tavirel-fade: 2 of 3 pictures failed",
                                  }));
    EXPECT_EQ(files(m_dir / "out"), std::vector<std::string>{"x.bmp"});
    EXPECT_EQ(slurp(m_dir / "out/x.bmp"), expectedFile(first, 10, kWhite, 1));

    // An output name that is a link to another output is that output.
    fs::create_symlink("x.bmp", m_dir / "out/y.bmp");
    saveInput("c/y.bmp", second);
    const ToolRun linked = run({"-d", "out", "c/y.bmp", "a/x.bmp"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "a/x.bmp: Output file out/x.bmp is already written for c/y.bmp.\n"
                          "tavirel-fade: 1 of 2 pictures failed\n");
    EXPECT_EQ(slurp(m_dir / "out/x.bmp"), expectedFile(second, 10, kWhite, 1));
}

TEST_F(BatchToolTest, OutputMayReplaceItsOwnInput)
{
    // The picture is read in full before the new file is renamed over it.
    const Image source = test::randomImage(30, 20, PixelFormat::Bgr24, 9);
    saveInput("pic.bmp", source);
    const ToolRun r = run({"-w", "4", "-o", "pic.bmp", "pic.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(m_dir / "pic.bmp"), expectedFile(source, 4, kWhite, 1));
    // No temporary file is left beside the picture.
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"pic.bmp"});
}

} // namespace

namespace {

// A BMP header without its pixels: the picture it claims is black, and
// costs the tool only its working image.
void writeBareBmpHeader(const fs::path &p, int width, int height)
{
    // A 1 x 1 picture supplies a well-formed header, and only its width and height are then
    // overwritten; the other fields keep the values of the small picture.
    Image probe(1, 1);
    auto h = bmpHeader(probe);
    // Overwrites four bytes at a given place, lowest first, unlike the function of the same name
    // used elsewhere here, which appends to a string. 6000, or 0x1770, becomes 70 17 00 00.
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
    // The smallest picture measures what the program needs for itself, which is then allowed on
    // top of each large picture.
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
        // Counted in 64 bits with the padding included, since a row one pixel wide takes 4 bytes
        // and not 3.
        const std::uint64_t image = std::uint64_t(rowStride(c.width, PixelFormat::Bgr24)) * std::uint64_t(c.height);
        EXPECT_EQ(fs::file_size(m_dir / "out" / "shape.bmp"), 54 + image);
        // A tenth of the picture is the margin. For 160,000,000 bytes the allowance is 171,875 KiB
        // above the baseline, too little for a second copy of the picture.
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
                     "(--memory)\ntavirel-fade: 1 of 4 pictures failed\n");
    EXPECT_EQ(files(m_dir / "out"), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
    EXPECT_LT(r.peakKiB, kibOf(2 * image));

    // With room for all three they are held side by side.
    const ToolRun wide = run({"-q", "-r", "0", "-j", "3", "--memory", "1G", "-d", "out2", "a.bmp", "b.bmp", "c.bmp"});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(files(m_dir / "out2"), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
}

// An endless stream, as standard input or as an INPUT that is a link to a
// device, is read no further than the memory the picture may take, and
// fails saying so, having held no more than that.
TEST_F(BatchToolTest, EndlessStreamsStopAtTheBudget)
{
    fs::create_symlink("/dev/zero", m_dir / "zero.bmp");
    writeBareBmpHeader(m_dir / "small.bmp", 1, 1);
    m_timeLimitSeconds = 60;
    const ToolRun baseline = run({"-q", "-o", "small-out.bmp", "small.bmp"});
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    const struct {
        const char *name;
        const char *input;
        const char *shown;
    } cases[] = {{"standard input", "-", "stdin"}, {"a link to /dev/zero", "zero.bmp", "zero.bmp"}};
    constexpr std::uint64_t kMemory = std::uint64_t(32) << 20;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_standardInput = "/dev/zero";
        const ToolRun r = run({"-q", "--memory", "32M", "-o", "out.bmp", c.input});
        m_standardInput.clear();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.shown) + ": The stream is longer than 32 MiB, the memory the picture may take.\n");
        EXPECT_LE(r.peakKiB, baseline.peakKiB + kibOf(kMemory + kMemory / 8));
        EXPECT_FALSE(fs::exists(m_dir / "out.bmp"));
    }
}

// Streams read side by side take their bytes from the budget as they come,
// so endless ones together stay within it. Each fails with a memory
// message; the first INPUT never gives way, so it reads up to the limit.
TEST_F(BatchToolTest, EndlessStreamsSideBySideShareTheBudget)
{
    writeBareBmpHeader(m_dir / "small.bmp", 1, 1);
    m_timeLimitSeconds = 60; // streams that wait on each other for ever are killed
    const ToolRun baseline = run({"-q", "-o", "small-out.bmp", "small.bmp"});
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    constexpr int kStreams = 4;
    constexpr std::uint64_t kMemory = std::uint64_t(256) << 20;
    std::vector<std::string> args{"-q", "-j", std::to_string(kStreams), "--memory", "256M", "-d", "out"};
    for (int k = 1; k <= kStreams; ++k) {
        args.push_back("zero" + std::to_string(k) + ".bmp");
        fs::create_symlink("/dev/zero", m_dir / args.back());
    }
    const ToolRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_LE(r.peakKiB, baseline.peakKiB + kibOf(kMemory + kMemory / 8));
    const std::string longer = "The stream is longer than 256 MiB, the memory the picture may take.";
    const std::string shared = "The picture and the others read beside it need more memory than the 256 MiB the "
                               "tool may use (--memory)";
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size_t(kStreams + 1)) << r.err;
    EXPECT_EQ(lines.back(), "tavirel-fade: 4 of 4 pictures failed");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines.front(), "zero1.bmp: " + longer);
    for (int k = 2; k <= kStreams; ++k) {
        const std::string name = "zero" + std::to_string(k) + ".bmp: ";
        const std::string &line = lines[std::size_t(k - 1)];
        EXPECT_TRUE(line == name + longer || line == name + shared) << line;
    }
    EXPECT_EQ(files(m_dir / "out"), std::vector<std::string>{});
}

// Pictures through named pipes side by side. When both fit the budget
// together, both are written; when only one fits at a time, the first INPUT
// always is, and the second either waits for it or gives way, never both
// waiting for ever.
TEST_F(BatchToolTest, PipedPicturesSideBySideShareTheBudget)
{
    const Image first = test::randomImage(1000, 1000), second = test::randomImage(1000, 1000);
    const std::string firstBytes = slurp(saveInput("first.bmp", first));
    const std::string secondBytes = slurp(saveInput("second.bmp", second));
    const std::uint64_t image = std::uint64_t(rowStride(1000, PixelFormat::Bgr24)) * 1000;
    const std::uint64_t both = image + firstBytes.size();
    m_timeLimitSeconds = 60; // workers that wait on each other for ever are killed
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const struct {
        std::uint64_t memory;
        bool secondAlwaysWritten;
    } cases[] = {{2 * both, true}, {both, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.memory) + " bytes");
        fs::remove_all(m_dir / "out");
        std::atomic<bool> done{false};
        std::vector<std::thread> writers;
        for (const auto &[name, bytes] : {std::pair{"a.bmp", &firstBytes}, std::pair{"b.bmp", &secondBytes}}) {
            fs::remove(m_dir / name);
            ASSERT_EQ(::mkfifo((m_dir / name).c_str(), 0600), 0);
            // Waits for the tool to open the pipe, but only while it runs.
            writers.emplace_back([&done, path = m_dir / name, bytes] {
                int fd = -1;
                while (!done && (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
                    ::usleep(1000);
                if (fd < 0)
                    return;
                ::fcntl(fd, F_SETFL, 0);
                for (std::size_t put = 0; put < bytes->size();) {
                    const ssize_t n = ::write(fd, bytes->data() + put, bytes->size() - put);
                    if (n <= 0)
                        break;
                    put += std::size_t(n);
                }
                ::close(fd);
            });
        }
        const ToolRun r =
            run({"-q", "-j", "2", "--memory", std::to_string(c.memory), "-d", "out", "a.bmp", "b.bmp"});
        done = true;
        for (auto &w : writers)
            w.join();
        // Compared whole, shown only as a fault: the files are megabytes.
        EXPECT_TRUE(slurp(m_dir / "out/a.bmp") == expectedFile(first, 10, kWhite, 1));
        if (c.secondAlwaysWritten || fs::exists(m_dir / "out/b.bmp")) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(slurp(m_dir / "out/b.bmp") == expectedFile(second, 10, kWhite, 1));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "b.bmp: The picture and the others read beside it need more memory than the " +
                                 std::to_string(c.memory) + " bytes the tool may use (--memory)\ntavirel-fade: 1 of 2 pictures failed\n");
        }
    }
    std::signal(SIGPIPE, oldPipe);
}

// A piped picture's bytes are held while it is drawn, so they count with
// its image: a BMP whose image alone fits the budget is refused when its
// bytes do not fit beside it, and written with exactly enough for both.
TEST_F(BatchToolTest, StreamBytesCountWithThePicture)
{
    const Image source = test::randomImage(500, 500);
    const std::string bytes = slurp(saveInput("in.bmp", source));
    const std::uint64_t image = std::uint64_t(rowStride(500, PixelFormat::Bgr24)) * 500;
    const std::uint64_t both = image + bytes.size();
    const ToolRun refused = run({"-q", "--memory", std::to_string(both - 1), "-o", "out.bmp", "-"}, bytes);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "stdin: The picture needs " + std::to_string(both) + " bytes of memory, more than the " +
                               std::to_string(both - 1) + " bytes the tool may use (--memory)\n");
    EXPECT_FALSE(fs::exists(m_dir / "out.bmp"));
    const ToolRun written = run({"-q", "--memory", std::to_string(both), "-o", "out.bmp", "-"}, bytes);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(slurp(m_dir / "out.bmp"), expectedFile(source, 10, kWhite, 1));
}

// Standard input is read before the workers start, its bytes counted from
// the first: the pictures beside it share only what is left, wherever it
// stands among the INPUTs, so the whole run stays near --memory. (The tool
// reads standard input as a stream whatever stands behind it.)
TEST_F(BatchToolTest, StandardInputCountsFromItsFirstByte)
{
    constexpr int kWidth = 2000, kHeight = 10000; // 60 MB a picture
    // Room for two pictures side by side, or for standard input's bytes and its picture.
    constexpr std::uint64_t kMemory = std::uint64_t(128) << 20;
    const std::uint64_t image = std::uint64_t(rowStride(kWidth, PixelFormat::Bgr24)) * kHeight;
    writeBareBmpHeader(m_dir / "small.bmp", 1, 1);
    m_timeLimitSeconds = 60; // workers that wait on each other for ever are killed
    const ToolRun baseline = run({"-q", "-o", "small-out.bmp", "small.bmp"});
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    writeBareBmpHeader(m_dir / "piped.bmp", kWidth, kHeight);
    fs::resize_file(m_dir / "piped.bmp", 54 + image); // its pixels, all read from standard input
    m_standardInput = m_dir / "piped.bmp";
    const std::vector<std::string> named{"a.bmp", "b.bmp", "c.bmp", "d.bmp"};
    for (const std::string &name : named)
        writeBareBmpHeader(m_dir / name, kWidth, kHeight);
    std::vector<std::string> written = named;
    written.push_back("stdin.bmp");

    const struct {
        const char *name;
        bool pipedFirst;
    } cases[] = {{"standard input last", false}, {"standard input first", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "out");
        std::vector<std::string> args{"-q", "-j", "3", "--memory", std::to_string(kMemory), "-d", "out"};
        args.insert(args.end(), named.begin(), named.end());
        args.insert(c.pipedFirst ? args.end() - std::ptrdiff_t(named.size()) : args.end(), "-");
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(files(m_dir / "out"), written);
        for (const std::string &name : written)
            EXPECT_EQ(fs::file_size(m_dir / "out" / name), 54 + image) << name;
        EXPECT_LE(r.peakKiB, baseline.peakKiB + kibOf(kMemory + kMemory / 8));
    }
    m_standardInput.clear();
}

// Standard input's bytes stay held until its job ends, and however it ends
// they are given back: a picture that needs the whole budget is written
// beside it, also by a single worker.
TEST_F(BatchToolTest, StandardInputHoldsItsBytesUntilItsJobEnds)
{
    constexpr int kWidth = 1024, kHeight = 1024; // 3 MiB to the byte
    const std::uint64_t image = std::uint64_t(rowStride(kWidth, PixelFormat::Bgr24)) * kHeight;
    writeBareBmpHeader(m_dir / "whole.bmp", kWidth, kHeight);
    writeBareBmpHeader(m_dir / "stdin.bmp", kWidth, kHeight); // whose output standard input's would be
    // A picture that fits the budget, but not beside its own bytes.
    writeBareBmpHeader(m_dir / ".half", kWidth, kHeight / 2);
    fs::resize_file(m_dir / ".half", 54 + image / 2);
    const std::string half = slurp(m_dir / ".half");
    const std::string small = slurp(saveInput(".small", test::randomImage(4, 4)));
    m_timeLimitSeconds = 60; // bytes never given back would keep the other picture waiting for ever

    const struct {
        const char *name;
        const char *standardInput; // a file, instead of the bytes below
        std::string bytes;
        const char *other;
        std::string message; // standard input's line, if it fails
    } cases[] = {
        {"written", nullptr, small, "whole.bmp", ""},
        {"endless", "/dev/zero", "", "whole.bmp", "The stream is longer than 3 MiB, the memory the picture may take."},
        {"no picture", nullptr, "no picture here", "whole.bmp",
         "Standard input holds no picture of a kind Tavirel reads."},
        {"too big beside its bytes", nullptr, half, "whole.bmp",
         "The picture needs 4 MiB of memory, more than the 3 MiB the tool may use (--memory)"},
        {"output already taken", nullptr, small, "stdin.bmp", "Output file out/stdin.bmp is already written for stdin.bmp."},
    };
    for (const auto &c : cases) {
        for (const char *jobs : {"1", "2"}) {
            SCOPED_TRACE(std::string(c.name) + ", -j " + jobs);
            fs::remove_all(m_dir / "out");
            m_standardInput = c.standardInput ? c.standardInput : "";
            const ToolRun r =
                run({"-q", "-j", jobs, "--memory", std::to_string(3 << 20), "-d", "out", c.other, "-"}, c.bytes);
            m_standardInput.clear();
            std::vector<std::string> written{c.other};
            if (c.message.empty())
                written.push_back("stdin.bmp");
            std::sort(written.begin(), written.end());
            EXPECT_EQ(files(m_dir / "out"), written);
            if (c.message.empty()) {
                EXPECT_EQ(r.status, 0) << r.err;
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "stdin: " + c.message + "\ntavirel-fade: 1 of 2 pictures failed\n");
            }
        }
    }
}

// The budget is what a picture may take, itself included: a picture that
// needs exactly --memory is written, alone or as two halves side by side,
// and one byte less refuses it.
TEST_F(BatchToolTest, MemoryBudgetBoundaryIsInclusive)
{
    constexpr int kWidth = 1024, kHeight = 1024; // 3 MiB to the byte
    const std::uint64_t image = std::uint64_t(rowStride(kWidth, PixelFormat::Bgr24)) * kHeight;
    writeBareBmpHeader(m_dir / "whole.bmp", kWidth, kHeight);
    writeBareBmpHeader(m_dir / "half1.bmp", kWidth, kHeight / 2);
    writeBareBmpHeader(m_dir / "half2.bmp", kWidth, kHeight / 2);
    m_timeLimitSeconds = 60; // a budget that never frees up would wait forever
    const struct {
        std::uint64_t memory;
        std::vector<std::string> inputs;
        int status;
        std::vector<std::string> written;
    } cases[] = {
        {image, {"whole.bmp"}, 0, {"whole.bmp"}},
        {image - 1, {"whole.bmp"}, 1, {}},
        {image, {"half1.bmp", "half2.bmp"}, 0, {"half1.bmp", "half2.bmp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.memory) + " bytes for " + std::to_string(c.inputs.size()) + " pictures");
        fs::remove_all(m_dir / "out");
        fs::create_directory(m_dir / "out");
        std::vector<std::string> args{"-q", "-r", "0", "-j", "2", "--memory", std::to_string(c.memory), "-d", "out"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(files(m_dir / "out"), c.written);
        if (c.status != 0) {
            EXPECT_EQ(r.err, "whole.bmp: The picture needs 3 MiB of memory, more than the 3145727 bytes the "
                             "tool may use (--memory)\n");
        }
    }
}

// The option must not change what is written: the bytes are those of a default run, with band 10,
// white and one fade.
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
    const ToolRun r = run({"-q", "-o", "out.bmp", "in.bmp"}, {}, 64 * 1024);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.bmp: Stream write error: File too large\n");
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"in.bmp"});
}

namespace {

using test::decodedFile, test::difference, test::shadedImage;

// Gives the bytes a saver writes, by way of a scratch file that is removed again. A lambda without
// captures converts to the function pointer, which lets callers adapt each saver to this one
// signature.
std::string bytesOfFile(const Image &image, void (*save)(const Image &, const fs::path &), const fs::path &scratch)
{
    save(image, scratch);
    std::string bytes = slurp(scratch);
    fs::remove(scratch);
    return bytes;
}

// A 2 x 2 icon, 24 bits, opaque: directory, BITMAPINFOHEADER (height
// doubled for the mask), two padded rows of pixels, two rows of mask.
std::string iconFile(unsigned type)
{
    std::string b;
    put16(b, 0);
    put16(b, type);
    put16(b, 1);
    b += {2, 2, 0, 0};
    put16(b, 1);  // planes
    put16(b, 24); // bits
    // The size of the image data: 40 bytes of header, 16 of pixels and 8 of mask.
    put32(b, 40 + 16 + 8);
    // Where the image data begins: 6 bytes of directory header and one entry of 16.
    put32(b, 22);
    put32(b, 40);
    put32(b, 2);
    put32(b, 4);
    put16(b, 1);
    put16(b, 24);
    // The rest of the 40-byte header, of which 16 bytes are written above.
    b += std::string(24, '\0');
    // The length is given because the text holds zero bytes and would otherwise end at the first.
    // Pixels are stored blue, green, red, so 00 00 FF is red, and two pixels of 3 bytes are padded
    // from 6 to 8.
    b += std::string("\x00\x00\xFF\x00\xFF\x00\0\0", 8);  // bottom row: red, green
    b += std::string("\xFF\x00\x00\x20\x40\x60\0\0", 8);  // top row: blue, a brown
    b += std::string(8, '\0');                            // mask: all opaque
    return b;
}

// 1 x 1, a two-colour table with red first, the pixel index 0.
const std::string kRedPixelGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
                               ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                               35);

} // namespace

// Where -o and -d write for each format; nothing else appears.
TEST_F(BatchToolTest, OutputPaths)
{
    const Image source = test::randomImage(6, 5, PixelFormat::Bgr24, 30);
    saveInput("in.bmp", source);
    fs::create_symlink("/dev/null", m_dir / "sink.png");
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> written;
        bool toStandardOutput;
    } cases[] = {
        {"BMP for an extension of no format", {"-o", "x.gif"}, {"x.bmp"}, false},
        {"the format's extension", {"-f", "png", "-o", "x.jpg"}, {"x.png"}, false},
        {"one appended", {"-f", "png", "-o", "x"}, {"x.png"}, false},
        {".jpg for JPEG", {"-f", "jpeg", "-o", "x.png"}, {"x.jpg"}, false},
        {".jpeg stays", {"-f", "jpeg", "-o", "x.jpeg"}, {"x.jpeg"}, false},
        {".JPEG in lower case", {"-f", "JPEG", "-o", "X.JPEG"}, {"X.jpeg"}, false},
        {"-d made as mkdir -p does", {"-f", "jpg", "-d", "made/deeper"}, {"made/deeper/in.jpg"}, false},
        {"a device as named", {"-o", "/dev/null"}, {}, false},
        {"a link to a device as named", {"-f", "png", "-o", "sink.png"}, {}, false},
        {"standard output", {"-o", "-"}, {}, true},
        {"standard output by its system name", {"-o", "/dev/stdout"}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("in.bmp");
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> written = files(m_dir);
        std::erase(written, "in.bmp");
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(r.out, c.toStandardOutput ? expectedFile(source, 10, kWhite, 1) : "");
        for (const auto &name : c.written)
            fs::remove(m_dir / name);
        fs::remove_all(m_dir / "made");
    }
    EXPECT_FALSE(fs::exists("/dev/null.bmp"));
    EXPECT_TRUE(fs::is_symlink(m_dir / "sink.png"));
}

// A folder that cannot be made stops the tool before any INPUT is read.
TEST_F(BatchToolTest, OutputFolderThatCannotBeMade)
{
    saveInput("in.bmp", Image(3, 3));
    std::ofstream(m_dir / "plain") << "a file";
    // missing.bmp comes first in the list and is not mentioned in the message, which shows that
    // the folder is dealt with before the inputs. "plain" is a file, so no folder can be made
    // below it.
    const ToolRun r = run({"-d", "plain/sub", "missing.bmp", "in.bmp"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tavirel-fade: cannot create folder plain/sub: Not a directory\n");
    EXPECT_EQ(files(m_dir), (std::vector<std::string>{"in.bmp", "plain"}));
}

// PNG gives the BMP output's pixels exactly, JPEG within the codec's error;
// standard output gets the same bytes as the file.
TEST_F(BatchToolTest, FormatsHoldTheBmpOutputsPixels)
{
    saveInput("in.bmp", shadedImage(41, 29));
    // This BMP is the reference for the other formats; 204060 is the colour 32, 64, 96.
    ASSERT_EQ(run({"-w", "6", "-c", "204060", "-o", "ref.bmp", "in.bmp"}).status, 0);
    const Image reference = decodedFile(m_dir / "ref.bmp");

    const ToolRun bmp = run({"-w", "6", "-c", "204060", "-f", "bmp", "-o", "-", "in.bmp"});
    EXPECT_EQ(bmp.out, slurp(m_dir / "ref.bmp"));

    const struct {
        const char *format;
        const char *file;
        // The largest difference allowed between the decoded file and the reference: none for PNG,
        // some for JPEG, which loses detail.
        int largestError;
    } cases[] = {{"png", "out.png", 0}, {"jpeg", "out.jpg", 24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // The name has no extension, so the tool adds the one of the format, and the result is
        // found under c.file.
        const ToolRun r = run({"-w", "6", "-c", "204060", "-f", c.format, "-o", "out", "in.bmp"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Image image = decodedFile(m_dir / c.file);
        // Has to hold before the pixels are compared, so a mismatch ends the test here.
        ASSERT_EQ(image.size(), reference.size());
        EXPECT_LE(difference(image, reference).largest, c.largestError);
        const ToolRun piped = run({"-w", "6", "-c", "204060", "-f", c.format, "-o", "-", "in.bmp"});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, slurp(m_dir / c.file));
    }

    // A lower quality makes a smaller file.
    const ToolRun low = run({"-w", "6", "-c", "204060", "-f", "jpeg", "--quality", "30", "-o", "-", "in.bmp"});
    EXPECT_EQ(low.status, 0) << low.err;
    EXPECT_LT(low.out.size(), fs::file_size(m_dir / "out.jpg"));
}

// Each kind read from standard input by its signature gives what the same
// file gives by its name.
TEST_F(BatchToolTest, StandardInputOfEachKind)
{
    const Image photo = shadedImage(9, 7);
    const fs::path scratch = m_dir / ".scratch";
    const fs::path data = TAVIREL_TEST_DATA;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"pic.bmp", bytesOfFile(photo, [](const Image &i, const fs::path &p) { saveBmp(i, p); }, scratch)},
        {"pic.png", bytesOfFile(photo, [](const Image &i, const fs::path &p) { savePng(i, p); }, scratch)},
        {"pic.jpg", bytesOfFile(photo, [](const Image &i, const fs::path &p) { saveJpeg(i, p); }, scratch)},
        {"pic.gif", kRedPixelGif},
        {"pic.ico", iconFile(1)},
        {"stock.ico", iconFile(0)},
        {"pic.wmf", slurp(data / "metafile/objects.wmf")},
        {"pic.emf", slurp(data / "metafile/shapes.emf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A test data file that cannot be read comes back from slurp() as empty, and is caught
        // here instead of as a puzzling failure of the tool.
        ASSERT_FALSE(c.bytes.empty());
        std::ofstream(m_dir / c.name, std::ios::binary) << c.bytes;
        const ToolRun byName = run({"-w", "3", "-o", "-", c.name});
        const ToolRun piped = run({"-w", "3", "-o", "-", "-"}, c.bytes);
        EXPECT_EQ(byName.status, 0) << byName.err;
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        // More than a bare 54-byte BMP header, so two outputs without a picture cannot pass as
        // equal.
        EXPECT_GT(byName.out.size(), 54u);
        EXPECT_EQ(piped.out, byName.out);
    }
}

// With -d, standard input is written as stdin.EXT beside the others.
TEST_F(BatchToolTest, StandardInputInAnOutputFolder)
{
    const Image a = test::randomImage(5, 4, PixelFormat::Bgr24, 31), piped = test::randomImage(7, 3, PixelFormat::Bgr24, 32);
    saveInput("a.bmp", a);
    const std::string bytes = bytesOfFile(piped, [](const Image &i, const fs::path &p) { saveBmp(i, p); }, m_dir / ".s");
    // The tool makes the folder itself, in both rounds. Standard input must come out right whether
    // it shares a worker with the other picture or not.
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const ToolRun r = run({"-j", jobs, "-d", "out", "a.bmp", "-"}, bytes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(files(m_dir / "out"), (std::vector<std::string>{"a.bmp", "stdin.bmp"}));
        EXPECT_EQ(slurp(m_dir / "out/a.bmp"), expectedFile(a, 10, kWhite, 1));
        EXPECT_EQ(slurp(m_dir / "out/stdin.bmp"), expectedFile(piped, 10, kWhite, 1));
        // Also leaves no folder for the last run, whose list must then hold stdin.png alone.
        fs::remove_all(m_dir / "out");
    }
    // The system's name for it is the same stream.
    const ToolRun png = run({"-f", "png", "-d", "out", "/dev/stdin"}, bytes);
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(files(m_dir / "out"), std::vector<std::string>{"stdin.png"});
}

TEST_F(BatchToolTest, StandardInputThatHoldsNoPicture)
{
    // Three kinds of failure: no bytes at all, bytes of no known kind, and a known signature with
    // broken content, which gets the reader's own message. The 64 zeros start like the icon of
    // type 0 in the test above, but their count of images is zero.
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"empty", "", "stdin: Standard input is empty.\n"},
        {"text", "hello, no picture here\n", "stdin: Standard input holds no picture of a kind Tavirel reads.\n"},
        {"zeros, no icon directory", std::string(64, '\0'), "stdin: Standard input holds no picture of a kind Tavirel reads.\n"},
        {"a broken bitmap", "BM this is not a bitmap at all", "stdin: Bitmap image is not valid.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run({"-o", "out.bmp", "-"}, c.bytes);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        // No output and no temporary file, as a failed read must leave the folder empty.
        EXPECT_EQ(files(m_dir), std::vector<std::string>{});
    }
}

// The bar and its counter stay inside the terminal's width, and are left
// out below 20 columns.
TEST_F(BatchToolTest, ProgressBarFitsTheTerminal)
{
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"})
        saveInput(name, Image(4, 4));
    // A line is the cells plus six characters, "[" and "] 0/3". At 20 columns 13 cells make 19
    // characters, at 30 columns 23 make 29, so one column stays free. From 80 columns on the bar
    // keeps to 30 cells.
    const struct {
        unsigned short columns;
        std::size_t fullCells; // 0: no bar
    } cases[] = {{19, 0}, {20, 13}, {30, 23}, {80, 30}, {200, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        const ToolRun r = runOnTerminal({"-j", "1", "-d", "out", "a.bmp", "b.bmp", "c.bmp"}, c.columns);
        EXPECT_EQ(r.status, 0) << r.out;
        // Removes the sequence that erases to the end of the line, which takes no room on the
        // screen.
        std::string shown = std::regex_replace(r.out, std::regex("\033\\[K"), "");
        std::vector<std::string> drawn;
        std::string line;
        // The bar is redrawn after a carriage return, so both \r and \n end a drawn line, and the
        // added \r closes the last one. The empty piece between \r and \n is skipped.
        for (char ch : shown + "\r") {
            if (ch != '\r' && ch != '\n') {
                line += ch;
                continue;
            }
            if (!line.empty())
                drawn.push_back(line);
            line.clear();
        }
        if (c.fullCells == 0) {
            EXPECT_EQ(drawn, std::vector<std::string>{}) << r.out;
            continue;
        }
        ASSERT_FALSE(drawn.empty());
        for (const auto &d : drawn)
            EXPECT_LT(d.size(), c.columns) << d;
        // The bar is first drawn before any picture is done and last when all three are.
        EXPECT_EQ(drawn.front(), "[" + std::string(c.fullCells, ' ') + "] 0/3");
        EXPECT_EQ(drawn.back(), "[" + std::string(c.fullCells, '#') + "] 3/3");
        fs::remove_all(m_dir / "out");
    }
}

// Pictures are not written to a terminal, nor read from one.
TEST_F(BatchToolTest, TerminalStreamsAreRefused)
{
    saveInput("in.bmp", Image(3, 3));
    // Standard output is put on the terminal along with standard error. In the second run it is
    // standard input instead. Both are refused with status 2, like a wrong command line.
    const ToolRun out = runOnTerminal({"-o", "-", "in.bmp"}, 80, {1});
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "tavirel-fade: -o - would write the picture to the terminal\r\n"
                       "Try 'tavirel-fade --help'.\r\n");
    const ToolRun in = runOnTerminal({"-o", "x.bmp", "-"}, 80, {0});
    EXPECT_EQ(in.status, 2);
    EXPECT_EQ(in.out, "tavirel-fade: - reads a picture from standard input, which is the terminal\r\n"
                      "Try 'tavirel-fade --help'.\r\n");
    EXPECT_EQ(files(m_dir), std::vector<std::string>{"in.bmp"});
}

// Metafiles are played by a module beside the program, loaded only when one
// comes; a copy of the program without it still converts every other
// picture and says why each metafile failed.
TEST_F(BatchToolTest, MetafilesWithoutThePlayersModule)
{
    const fs::path data = TAVIREL_TEST_DATA;
    fs::copy_file(TAVIREL_FADE, m_dir / "alone");
    fs::copy_file(data / "metafile/shapes.emf", m_dir / "shapes.emf");
    fs::copy_file(data / "metafile/objects.wmf", m_dir / "objects.wmf");
    const Image photo = shadedImage(5, 4);
    saveInput("photo.bmp", photo);

    m_tool = (m_dir / "alone").string();
    const ToolRun r = run({"-q", "-d", "out", "shapes.emf", "photo.bmp", "objects.wmf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sortedLines(r.err).size(), 3u) << r.err;
    for (const char *name : {"shapes.emf: Cannot load the metafile player: ", "objects.wmf: Cannot load the metafile player: "})
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\ntavirel-fade: 2 of 3 pictures failed\n")) << r.err;
    EXPECT_EQ(files(m_dir / "out"), std::vector<std::string>{"photo.bmp"});
    EXPECT_EQ(slurp(m_dir / "out/photo.bmp"), expectedFile(photo, 10, kWhite, 1));

    // Beside its module, the same metafiles convert.
    m_tool = TAVIREL_FADE;
    const ToolRun played = run({"-q", "-d", "played", "shapes.emf", "objects.wmf"});
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(files(m_dir / "played"), (std::vector<std::string>{"objects.bmp", "shapes.bmp"}));
}

TEST(Sha256, KnownDigestsWhateverThePieces)
{
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        for (const std::size_t piece : {std::size_t(1000000), std::size_t(1), std::size_t(63), std::size_t(65)}) {
            SCOPED_TRACE(std::to_string(c.message.size()) + " bytes in pieces of " + std::to_string(piece));
            Sha256 sha;
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(c.message.data());
            for (std::size_t at = 0; at < c.message.size(); at += piece)
                sha.update({bytes + at, std::min(piece, c.message.size() - at)});
            std::string hex;
            for (const std::uint8_t b : sha.finish()) {
                static constexpr char kHex[] = "0123456789abcdef";
                hex += kHex[b >> 4];
                hex += kHex[b & 15];
            }
            EXPECT_EQ(hex, c.digest);
        }
    }
}

namespace {

std::vector<std::uint8_t> fileBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytesTo(const fs::path &p, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The module with one byte of its code changed.
std::vector<std::uint8_t> withCodeChanged(std::vector<std::uint8_t> module)
{
    Elf64_Ehdr header;
    std::memcpy(&header, module.data(), sizeof header);
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, module.data() + header.e_phoff + std::size_t(i) * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            module[segment.p_offset + segment.p_filesz / 2] ^= 0x01;
            return module;
        }
    }
    ADD_FAILURE() << "the module has no code segment";
    return module;
}

} // namespace

// A copy of the tool loads the module beside it only when the module is
// the one its build made, stripped or not; any other, even one byte of its
// code apart, is refused before anything of it runs, its constructors
// included, as a module left in a folder others can write would be.
TEST_F(BatchToolTest, ModuleBesideACopiedToolIsCheckedBeforeItRuns)
{
    const fs::path bin = m_dir / "bin";
    const fs::path module = bin / TAVIREL_MODULE_FROM_BIN / "tavirel-metafile.so";
    fs::create_directories(bin);
    fs::create_directories(module.parent_path().lexically_normal());
    fs::copy_file(TAVIREL_FADE, bin / "tavirel-fade");
    fs::copy_file(fs::path(TAVIREL_TEST_DATA) / "metafile/shapes.emf", m_dir / "shapes.emf");
    m_tool = (bin / "tavirel-fade").string();
    const fs::path mark = m_dir / "constructor-ran";
    ::setenv("TAVIREL_TEST_MARK", mark.c_str(), 1);

    // The foreign module's constructor does leave its mark when loaded.
    ASSERT_NE(::dlopen(TAVIREL_FOREIGN_MODULE, RTLD_NOW | RTLD_LOCAL), nullptr) << ::dlerror();
    ASSERT_TRUE(fs::exists(mark));
    fs::remove(mark);

    const std::vector<std::uint8_t> built = fileBytes(TAVIREL_METAFILE_MODULE);
    const struct {
        const char *name;
        std::vector<std::uint8_t> bytes;
        bool strip;
        bool loads;
    } cases[] = {
        {"the build's module", built, false, true},
        {"the build's module, stripped", built, true, true},
        {"a foreign module", fileBytes(TAVIREL_FOREIGN_MODULE), false, false},
        {"the build's module, one byte of code changed", withCodeChanged(built), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(module);
        writeBytesTo(module, c.bytes);
        if (c.strip) {
            ASSERT_EQ(std::system(("'" TAVIREL_STRIP "' '" + module.string() + "'").c_str()), 0);
            ASSERT_NE(fileBytes(module), built);
        }
        fs::remove(m_dir / "out.bmp");
        const ToolRun r = run({"-q", "-o", "out.bmp", "shapes.emf"});
        if (c.loads) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(fs::exists(m_dir / "out.bmp"));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "shapes.emf: Cannot load the metafile player: " + module.string() +
                                 " is from another build.\n");
            EXPECT_FALSE(fs::exists(mark));
        }
    }
    ::unsetenv("TAVIREL_TEST_MARK");
}

namespace {

// What a command line sets, in the form the table compares.
struct ParsedLine {
    int bandWidth = 10;
    int fades = 1;
    unsigned jobs = 0;
    bool quiet = false;
    bool sync = false;
    int quality = kDefaultJpegQuality;
    std::uint64_t memory = 0;
    std::string output = {};
    std::vector<std::string> inputs = {};
    friend bool operator==(const ParsedLine &, const ParsedLine &) = default;
};

ParsedLine parsedLine(const std::vector<std::string> &args)
{
    const BatchOptions o = parseBatchOptions(args);
    ParsedLine line{o.bandWidth, o.fades, o.jobs, o.quiet, o.sync, o.quality, o.memory,
                    o.output ? o.output->string() : std::string(), {}};
    for (const fs::path &input : o.inputs)
        line.inputs.push_back(input.string());
    return line;
}

std::string reasonOf(const std::vector<std::string> &args)
{
    try {
        parseBatchOptions(args);
    } catch (const UsageError &e) {
        return e.what();
    }
    return "(accepted)";
}

std::ostream &operator<<(std::ostream &out, const ParsedLine &l)
{
    out << "w" << l.bandWidth << " r" << l.fades << " j" << l.jobs << " q" << l.quiet << " sync" << l.sync
        << " quality" << l.quality << " memory" << l.memory << " o'" << l.output << "' inputs";
    for (const auto &i : l.inputs)
        out << " '" << i << "'";
    return out;
}

} // namespace

// The forms a GNU command line allows, each read as its plain spelling.
TEST(BatchOptionForms, EachFormReadsAsItsPlainSpelling)
{
    const struct {
        const char *name;
        std::vector<std::string> args;
        ParsedLine expected;
    } cases[] = {
        {"bundled flags and a value", {"-qj4", "-o", "x", "a"}, {.jobs = 4, .quiet = true, .output = "x", .inputs = {"a"}}},
        {"a bundle whose last option takes the next argument", {"-qw", "7", "-o", "x", "a"},
         {.bandWidth = 7, .quiet = true, .output = "x", .inputs = {"a"}}},
        {"values attached", {"-w5", "-r2", "-ox", "a"}, {.bandWidth = 5, .fades = 2, .output = "x", .inputs = {"a"}}},
        {"a long option abbreviated, its value apart", {"-f", "jpeg", "--qual", "50", "-o", "x", "a"},
         {.quality = 50, .output = "x", .inputs = {"a"}}},
        {"a long option abbreviated, its value after =", {"-f", "jpeg", "--q=60", "-o", "x", "a"},
         {.quality = 60, .output = "x", .inputs = {"a"}}},
        {"a long option whole, =", {"--memory=2M", "-o", "x", "a"}, {.memory = 2u << 20, .output = "x", .inputs = {"a"}}},
        {"a flag abbreviated", {"--sy", "-o", "x", "a"}, {.sync = true, .output = "x", .inputs = {"a"}}},
        {"options between and after the INPUTs, their order kept", {"b", "-w", "3", "a", "-d", "out", "c"},
         {.bandWidth = 3, .inputs = {"b", "a", "c"}}},
        {"-- ends the options", {"-o", "x", "--", "-w"}, {.output = "x", .inputs = {"-w"}}},
        {"- is an INPUT, after -- too", {"-d", "out", "-", "--", "--sync"}, {.inputs = {"-", "--sync"}}},
        {"-o's value may look like an option", {"-o", "-q", "a"}, {.output = "-q", .inputs = {"a"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsedLine(c.args), c.expected);
    }
}

// getopt_long's refusals in the tool's words, and a refusal leaves nothing
// behind for the next line.
TEST(BatchOptionForms, RefusalsInTheToolsWords)
{
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"-qx", "-o", "x", "a"}, "unknown option -x"},
        {{"-q:", "-o", "x", "a"}, "unknown option -:"},
        {{"--width=5", "-o", "x", "a"}, "unknown option --width=5"},
        {{"--sync=yes", "-o", "x", "a"}, "--sync takes no value"},
        {{"--he=1"}, "--help takes no value"},
        {{"-o", "x", "a", "--qual"}, "--quality needs a value"},
        {{"-o", "x", "a", "--mem"}, "--memory needs a size"},
        {{"-o", "x", "a", "-qf"}, "-f needs a value"},
        {{"-o", "x", "a", "-w", "-5"}, "-w takes a whole number from 1 to 100, not '-5'"},
        {{"-ow"}, "no INPUT given"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += "'" + a + "' ";
        SCOPED_TRACE(line);
        EXPECT_EQ(reasonOf(c.args).rfind(c.reason, 0), 0u) << reasonOf(c.args);
        // A bundle stopped half-way must not carry over into the next scan.
        EXPECT_EQ(parsedLine({"-o", "y", "b"}), (ParsedLine{.output = "y", .inputs = {"b"}}));
    }
}

// The INPUTs stay where they are when the environment asks for POSIX order,
// which would otherwise end the options at the first INPUT.
TEST(BatchOptionForms, PosixOrderInTheEnvironmentChangesNothing)
{
    ::setenv("POSIXLY_CORRECT", "1", 1);
    const ParsedLine line = parsedLine({"a", "-w", "3", "-d", "out", "b"});
    ::unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(line, (ParsedLine{.bandWidth = 3, .inputs = {"a", "b"}}));
}

// -c takes every CSS name in any case, and #RGB as CSS reads it.
TEST(BatchOptionForms, FadeColourByNameOrShortHex)
{
    auto fadeOf = [](const std::string &text) { return parseBatchOptions({"-c", text, "-o", "x", "a"}).fade; };
    for (const NamedColor &named : namedColors()) {
        std::string upper(named.name);
        for (char &c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(fadeOf(std::string(named.name)), named.color) << named.name;
        EXPECT_EQ(fadeOf(upper), named.color) << upper;
    }
    const struct {
        const char *text;
        Color fade;
    } cases[] = {{"#f00", {255, 0, 0}}, {"#0aF", {0, 0xAA, 0xFF}}, {"#FFF", kWhite}, {"#123", {0x11, 0x22, 0x33}}};
    for (const auto &c : cases)
        EXPECT_EQ(fadeOf(c.text), c.fade) << c.text;
    for (const char *text : {"f00", "#ff", "#ffff", "#gg0", "#red", "", "light blue", "#"})
        EXPECT_EQ(reasonOf({"-c", text, "-o", "x", "a"}).rfind("-c takes six hex digits", 0), 0u) << "'" << text << "'";
}

// Each failure in English, with the system's reason where it gives one; the
// readers' own messages as the error box words them.
TEST_F(BatchToolTest, FailureMessagesCarryTheSystemsReason)
{
    saveInput("in.bmp", Image(3, 3));
    fs::create_directory(m_dir / "folder.bmp");
    fs::create_symlink("gone.bmp", m_dir / "dangling.bmp");
    std::ofstream(m_dir / "plain") << "a file";
    std::ofstream(m_dir / "broken.bmp", std::ios::binary) << "BM this is not a bitmap at all";
    std::ofstream(m_dir / "notes.txt") << "text";
    fs::create_directory(m_dir / "ro");
    fs::permissions(m_dir / "ro", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = (m_dir / "sock.bmp").string();
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    const bool modesHold = fileModesHold();

    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-o", "x.bmp", "missing.jpg"}, "missing.jpg: No such file or directory\n"},
        {{"-o", "x.bmp", "folder.bmp"}, "folder.bmp: Is a directory\n"},
        {{"-o", "x.bmp", "dangling.bmp"}, "dangling.bmp: No such file or directory\n"},
        {{"-o", "x.bmp", "plain/in.bmp"}, "plain/in.bmp: Not a directory\n"},
        {{"-o", "x.bmp", "sock.bmp"}, "sock.bmp: Cannot open file sock.bmp: No such device or address\n"},
        {{"-o", "ro/x.bmp", "in.bmp"}, "in.bmp: Cannot create file ro/x.bmp: Permission denied\n"},
        {{"-o", "nowhere/x.bmp", "in.bmp"}, "in.bmp: Cannot create file nowhere/x.bmp: No such file or directory\n"},
        {{"-o", "plain/x.bmp", "in.bmp"}, "in.bmp: Cannot create file plain/x.bmp: Not a directory\n"},
        {{"-o", "x.bmp", "broken.bmp"}, "broken.bmp: Bitmap image is not valid.\n"},
        {{"-o", "x.bmp", "notes.txt"}, "notes.txt: Unknown picture file extension (.txt)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        if (!modesHold && c.args[1].starts_with("ro/")) {
            std::cout << "read-only folder not checked: root writes there, and nobody cannot reach the tool\n";
            continue;
        }
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    ::close(sock);
    EXPECT_EQ(files(m_dir), (std::vector<std::string>{"broken.bmp", "in.bmp", "notes.txt", "plain"}));
}

// A failed write says why after the writer's message, for each format and
// each way out: standard output, a device by name, a file under a size
// limit, the rows a BMP copies, and a new file that cannot take its name.
// Nothing is left behind.
TEST_F(BatchToolTest, WriteFailuresCarryTheSystemsReason)
{
    // Noise does not compress, so every format passes the size limit.
    saveInput("in.bmp", test::randomImage(300, 300, PixelFormat::Bgr24, 5));
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int closedPipe[2];
    ASSERT_EQ(::pipe2(closedPipe, O_CLOEXEC), 0);
    ::close(closedPipe[0]);
    // A terminal whose other side has closed answers every write with EIO.
    int master = -1, hungUp = -1;
    const bool terminal = ::openpty(&master, &hungUp, nullptr, nullptr, nullptr) == 0;
    if (terminal) {
        ::fcntl(hungUp, F_SETFD, FD_CLOEXEC);
        ::close(master);
    }
    constexpr rlim_t kLimit = 64 * 1024;
    const std::string longName(300, 'n');
    const std::string noRoom = "in.bmp: Stream write error: No space left on device\n";
    const std::string brokenPipe = "in.bmp: Stream write error: Broken pipe\n";
    const std::string tooLarge = "in.bmp: Stream write error: File too large\n";

    const struct {
        const char *name;
        std::vector<std::string> args;
        int standardOutput; // -1: run()'s file
        bool pipeSignalIgnored;
        rlim_t fileSizeLimit;
        std::string err;
    } cases[] = {
        {"BMP onto /dev/full", {"-o", "-"}, full, false, RLIM_INFINITY, noRoom},
        {"PNG onto /dev/full", {"-f", "png", "-o", "-"}, full, false, RLIM_INFINITY, noRoom},
        {"JPEG onto /dev/full", {"-f", "jpeg", "-o", "-"}, full, false, RLIM_INFINITY, noRoom},
        {"/dev/full by name", {"-o", "/dev/full"}, -1, false, RLIM_INFINITY, noRoom},
        {"BMP into a closed pipe", {"-o", "-"}, closedPipe[1], true, RLIM_INFINITY, brokenPipe},
        {"PNG into a closed pipe", {"-f", "png", "-o", "-"}, closedPipe[1], true, RLIM_INFINITY, brokenPipe},
        {"JPEG into a closed pipe", {"-f", "jpeg", "-o", "-"}, closedPipe[1], true, RLIM_INFINITY, brokenPipe},
        {"onto a hung-up terminal", {"-o", "-"}, hungUp, false, RLIM_INFINITY,
         "in.bmp: Stream write error: Input/output error\n"},
        {"BMP past the size limit", {"-o", "out.bmp"}, -1, false, kLimit, tooLarge},
        {"PNG past the size limit", {"-o", "out.png"}, -1, false, kLimit, tooLarge},
        {"JPEG past the size limit", {"-o", "out.jpg"}, -1, false, kLimit, tooLarge},
        {"copied rows past the size limit", {"-r", "0", "-o", "out.bmp"}, -1, false, kLimit, tooLarge},
        {"standard output past the size limit", {"-o", "-"}, -1, false, kLimit, tooLarge},
        {"a name too long to take", {"-o", longName + ".bmp"}, -1, false, RLIM_INFINITY,
         "in.bmp: Cannot create file " + longName + ".bmp: File name too long\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.standardOutput == hungUp && !terminal) {
            std::cout << "hung-up terminal not checked: no pseudo-terminal here\n";
            continue;
        }
        m_standardOutput = c.standardOutput;
        m_pipeSignalIgnored = c.pipeSignalIgnored;
        std::vector<std::string> args = c.args;
        args.push_back("in.bmp");
        const ToolRun r = run(args, {}, c.fileSizeLimit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(files(m_dir), std::vector<std::string>{"in.bmp"});
    }

    // With SIGPIPE as the shell leaves it, a closed pipe ends the tool
    // without a word, as it ends any tool in a pipeline.
    m_standardOutput = closedPipe[1];
    m_pipeSignalIgnored = false;
    const ToolRun ended = run({"-o", "-", "in.bmp"});
    EXPECT_EQ(ended.signal, SIGPIPE);
    EXPECT_EQ(ended.err, "");

    // Nor do the help and version texts that did not go out count as shown.
    m_standardOutput = full;
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ToolRun r = run({option});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tavirel-fade: Stream write error: No space left on device\n");
    }
    m_standardOutput = -1;
    ::close(full);
    ::close(closedPipe[1]);
    if (terminal)
        ::close(hungUp);
}

// Where a file system can be mounted (root): a full one fails the write with
// its reason, a read-only one the creation, and a folder where others' files
// cannot be replaced keeps the old file.
TEST_F(BatchToolTest, WriteFailuresOfFileSystemsCarryTheSystemsReason)
{
    saveInput("in.bmp", test::randomImage(300, 300, PixelFormat::Bgr24, 5));
    const fs::path small = m_dir / "small";
    fs::create_directory(small);
    if (::mount("tavirel-test", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        std::cout << "full and read-only file systems not checked: no tmpfs can be mounted here\n";
    } else {
        struct Unmount {
            const fs::path &at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{small};
        ToolRun r = run({"-o", "small/x.bmp", "in.bmp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "in.bmp: Stream write error: No space left on device\n");
        EXPECT_TRUE(fs::is_empty(small));
        ASSERT_EQ(::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        r = run({"-o", "small/x.bmp", "in.bmp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "in.bmp: Cannot create file small/x.bmp: Read-only file system\n");
    }

    const fs::path sticky = m_dir / "sticky";
    fs::create_directory(sticky);
    fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(sticky / "theirs.bmp") << "theirs";
    fs::permissions(sticky / "theirs.bmp", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::group_write | fs::perms::others_read |
                                               fs::perms::others_write);
    // Root's file, the tool run as nobody.
    if (::geteuid() != 0 || !fileModesHold()) {
        std::cout << "sticky folder not checked: it takes root, and nobody able to run the tool\n";
        return;
    }
    const ToolRun r = run({"-o", "sticky/theirs.bmp", "in.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "in.bmp: Cannot create file sticky/theirs.bmp: Operation not permitted\n");
    EXPECT_EQ(slurp(sticky / "theirs.bmp"), "theirs");
    EXPECT_EQ(files(sticky), std::vector<std::string>{"theirs.bmp"});
}

// With several INPUTs the last line counts the failures, -q or not, bar or
// not; a single INPUT's own line says it all, and a clean run says nothing.
TEST_F(BatchToolTest, ClosingLineCountsTheFailures)
{
    saveInput("a.bmp", Image(4, 4));
    saveInput("b.bmp", Image(4, 4));
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *lastLine; // nullptr: no count
    } cases[] = {
        {"two of three", {"-d", "out", "a.bmp", "gone.bmp", "lost.bmp"}, "tavirel-fade: 2 of 3 pictures failed"},
        {"quiet", {"-q", "-d", "out", "a.bmp", "gone.bmp", "b.bmp"}, "tavirel-fade: 1 of 3 pictures failed"},
        {"all failed", {"-j", "2", "-d", "out", "gone.bmp", "lost.bmp"}, "tavirel-fade: 2 of 2 pictures failed"},
        {"a single INPUT", {"-o", "x.bmp", "gone.bmp"}, nullptr},
        {"none failed", {"-d", "out", "a.bmp", "b.bmp"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.args);
        std::vector<std::string> lines;
        std::istringstream in(r.err);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (c.lastLine) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.lastLine);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), c.lastLine), 1);
        } else {
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.starts_with("tavirel-fade:"); }), 0)
                << r.err;
        }
        fs::remove_all(m_dir / "out");
    }

    // On a terminal the bar is cleared before the count, which ends the output.
    const ToolRun shown = runOnTerminal({"-j", "1", "-d", "out", "a.bmp", "gone.bmp", "b.bmp"}, 80);
    EXPECT_EQ(shown.status, 1);
    EXPECT_TRUE(shown.out.ends_with("\r\033[Ktavirel-fade: 1 of 3 pictures failed\r\n")) << shown.out;
}

// Without -f, an OUT ending in a format's extension picks that format and
// keeps its name; -f decides when given, and renames as before.
TEST_F(BatchToolTest, FormatFromTheOutputsName)
{
    saveInput("in.bmp", test::randomImage(6, 5, PixelFormat::Bgr24, 33));
    const std::string bmp = "BM", png = "\x89PNG", jpeg = "\xFF\xD8\xFF";
    const struct {
        std::vector<std::string> args;
        const char *written;
        const std::string &signature;
    } cases[] = {
        {{"-o", "x.png"}, "x.png", png},
        {{"-o", "x.PNG"}, "x.PNG", png},
        {{"-o", "x.jpg"}, "x.jpg", jpeg},
        {{"-o", "x.Jpeg"}, "x.Jpeg", jpeg},
        {{"-o", "x.BMP"}, "x.BMP", bmp},
        {{"-o", "x.tif"}, "x.bmp", bmp},
        {{"-o", "x"}, "x.bmp", bmp},
        {{"-o", "x.png.gif"}, "x.png.bmp", bmp},
        {{"-f", "bmp", "-o", "x.png"}, "x.bmp", bmp},
        {{"-f", "png", "-o", "x.jpg"}, "x.png", png},
        {{"-f", "jpeg", "-o", "x.PNG"}, "x.jpg", jpeg},
        {{"-o", "x.jpg", "--quality", "40"}, "x.jpg", jpeg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("in.bmp");
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> written = files(m_dir);
        std::erase(written, "in.bmp");
        EXPECT_EQ(written, std::vector<std::string>{c.written});
        EXPECT_TRUE(slurp(m_dir / c.written).starts_with(c.signature));
        fs::remove(m_dir / c.written);
    }
}

// Where -o TEMPLATE puts each INPUT: %s its name without the extension, %%
// a %, relative to the INPUT's folder unless absolute; a name without %s is
// taken as typed.
TEST(BatchOutputTemplate, PathOfEachInput)
{
    const struct {
        std::vector<std::string> options;
        const char *input;
        const char *output;
    } cases[] = {
        {{"-o", "%s-halvany.png"}, "a/p.bmp", "a/p-halvany.png"},
        {{"-o", "%s-halvany.png"}, "b/q.bmp", "b/q-halvany.png"},
        {{"-o", "%s-halvany.png"}, "r.bmp", "r-halvany.png"},
        {{"-o", "out/%s.bmp"}, "a/p.bmp", "a/out/p.bmp"},
        {{"-o", "/srv/faded/%s.png"}, "a/p.bmp", "/srv/faded/p.png"},
        {{"-o", "%s/%s.png"}, "a/p.bmp", "a/p/p.png"},
        {{"-o", "%s"}, "a/p.jpg", "a/p.bmp"},
        {{"-o", "%s.jpg"}, "a/p.b.gif", "a/p.b.jpg"},
        {{"-o", "%s.gif"}, "a/p.bmp", "a/p.bmp"},
        {{"-f", "png", "-o", "%s.jpg"}, "a/p.bmp", "a/p.png"},
        {{"-o", "100%%-%s.png"}, "a/p.bmp", "a/100%-p.png"},
        {{"-o", "%s%%s.png"}, "a/p.bmp", "a/p%s.png"},
        {{"-o", "%x%s%.png"}, "a/p.bmp", "a/%xp%.png"},
        {{"-o", "%s.png"}, "-", "stdin.png"},
        {{"-o", "50%.png"}, "a/p.bmp", "50%.png"},
        {{"-o", "a%%b.png"}, "a/p.bmp", "a%%b.png"},
        {{"-o", "a%%s.png"}, "a/p.bmp", "a%%s.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.input);
        std::vector<std::string> args = c.options;
        args.push_back(c.input);
        EXPECT_EQ(outputPath(c.input, parseBatchOptions(args)).string(), c.output);
    }
    // Only a template takes several INPUTs.
    EXPECT_EQ(reasonOf({"-o", "%s.png", "a", "b"}), "(accepted)");
    EXPECT_EQ(reasonOf({"-o", "a%%s.png", "a", "b"}).rfind("-o takes a single INPUT", 0), 0u);
    EXPECT_EQ(reasonOf({"-o", "x.png", "a", "b"}).rfind("-o takes a single INPUT", 0), 0u);
}

// The template from a shell: outputs beside their INPUTs, their folders made
// once the INPUT opens, and two INPUTs on one output refused as with -d.
TEST_F(BatchToolTest, OutputTemplateWritesBesideEachInput)
{
    const Image p = test::randomImage(6, 5, PixelFormat::Bgr24, 34), q = test::randomImage(5, 4, PixelFormat::Bgr24, 35);
    saveInput("a/p.bmp", p);
    saveInput("b/q.bmp", q);
    saveInput("b/p.bmp", q);

    ToolRun r = run({"-o", "%s-halvany.png", "a/p.bmp", "b/q.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files(m_dir), (std::vector<std::string>{"a/p-halvany.png", "a/p.bmp", "b/p.bmp", "b/q-halvany.png", "b/q.bmp"}));
    std::ofstream(m_dir / "ref.bmp", std::ios::binary) << expectedFile(p, 10, kWhite, 1);
    EXPECT_EQ(difference(decodedFile(m_dir / "a/p-halvany.png"), decodedFile(m_dir / "ref.bmp")).largest, 0);
    fs::remove(m_dir / "ref.bmp");
    fs::remove(m_dir / "a/p-halvany.png");
    fs::remove(m_dir / "b/q-halvany.png");

    r = run({"-o", "out/%s.bmp", "a/p.bmp", "b/q.bmp", "gone/x.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "gone/x.bmp: No such file or directory\ntavirel-fade: 1 of 3 pictures failed\n");
    EXPECT_EQ(slurp(m_dir / "a/out/p.bmp"), expectedFile(p, 10, kWhite, 1));
    EXPECT_EQ(slurp(m_dir / "b/out/q.bmp"), expectedFile(q, 10, kWhite, 1));
    EXPECT_FALSE(fs::exists(m_dir / "gone"));

    r = run({"-o", "../all/%s.bmp", "a/p.bmp", "b/p.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "b/p.bmp: Output file b/../all/p.bmp is already written for a/p.bmp.\n"
                     "tavirel-fade: 1 of 2 pictures failed\n");
    EXPECT_EQ(slurp(m_dir / "all/p.bmp"), expectedFile(p, 10, kWhite, 1));
}

// A refused picture names both figures, in MiB only where rounding keeps
// them apart.
TEST_F(BatchToolTest, MemoryRefusalGivesTheFiguresItCompares)
{
    writeBareBmpHeader(m_dir / "small.bmp", 300, 300);   // 270000 bytes
    writeBareBmpHeader(m_dir / "large.bmp", 2000, 1000); // 6000000 bytes
    // Less than its records' least is no room at all, not a blank picture.
    fs::copy_file(fs::path(TAVIREL_TEST_DATA) / "metafile" / "text.emf", m_dir / "text.emf");
    const struct {
        const char *input;
        const char *memory;
        const char *figures;
    } cases[] = {
        {"small.bmp", "1", "needs 270000 bytes of memory, more than the 1 byte the tool"},
        {"small.bmp", "100K", "needs 270000 bytes of memory, more than the 102400 bytes the tool"},
        {"large.bmp", "1M", "needs 6 MiB of memory, more than the 1 MiB the tool"},
        {"large.bmp", "1", "needs 6 MiB of memory, more than the 1 byte the tool"},
        {"large.bmp", "5500K", "needs 6000000 bytes of memory, more than the 5632000 bytes the tool"},
        {"text.emf", "100K", "needs 2 MiB of memory, more than the 102400 bytes the tool"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " --memory " + c.memory);
        const ToolRun r = run({"-r", "0", "--memory", c.memory, "-o", "out.bmp", c.input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(c.input) + ": The picture " + c.figures + " may use (--memory)\n");
    }
    EXPECT_FALSE(fs::exists(m_dir / "out.bmp"));
}

// The help's descriptions start in one column and its lines fit 80 columns.
TEST_F(BatchToolTest, HelpIsAligned)
{
    const std::string help = run({"--help"}).out;
    std::istringstream in(help);
    constexpr std::size_t kColumn = 17;
    int options = 0;
    for (std::string line; std::getline(in, line);) {
        SCOPED_TRACE(line);
        EXPECT_LT(line.size(), 80u);
        if (line.starts_with("  -")) {
            ++options;
            ASSERT_GT(line.size(), kColumn);
            EXPECT_EQ(line.substr(kColumn - 2, 2), "  ");
            EXPECT_NE(line[kColumn], ' ');
        } else if (options > 0 && line.starts_with("  ")) {
            EXPECT_EQ(line.find_first_not_of(' '), kColumn);
        }
    }
    EXPECT_EQ(options, 14);
}
