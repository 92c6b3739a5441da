// Hostile metafiles end in bounded time and memory, in the player linked in
// and in the batch tool's module, and keep what they drew before the budget
// ran out. Each case runs in a child process under a CPU-time limit; the
// giant ones are made here, a few bytes standing for gigabytes of pixels.
#include "core/byte_source.h"
#include "core/color.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/picture.h"
#include "metafile/metafile_reader.h"
#include "support/record_fields.h"
#include "support/child_process.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fcntl.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavirel;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

class GuiApplication : public testing::Environment {
public:
    void SetUp() override { m_app = std::make_unique<QGuiApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

private:
    int m_argc = 1;
    char m_name[24] = "test_metafile_bounds";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};

[[maybe_unused]] testing::Environment *const kGuiApplication =
    testing::AddGlobalTestEnvironment(new GuiApplication);

using test::Fields;

constexpr int kSide = 480; // picture pixels; logical units are pixels in both kinds
const Color kMark{200, 30, 40};

// An EMF of kSide x kSide pixels from its records, closed by EOF.
class Emf {
public:
    Emf &add(std::uint32_t type, Fields body = {})
    {
        while (body.size() % 4)
            body.u8(0);
        m_records.u32(type).u32(std::uint32_t(8 + body.size())).bytes(body.data());
        ++m_count;
        return *this;
    }
    Emf &repeat(int times, const std::function<void(Emf &)> &records)
    {
        for (int i = 0; i < times; ++i)
            records(*this);
        return *this;
    }
    // A rectangle of kMark without a pen over 8..39 each way: what was drawn
    // before the hostile records, which the clip then keeps them off.
    Emf &mark()
    {
        add(39, Fields().u32(1).u32(0).u32(kMark.value()).u32(0)); // CREATEBRUSHINDIRECT
        add(37, Fields().u32(1));                                   // SELECTOBJECT
        add(37, Fields().u32(0x80000008));                          // the stock null pen
        add(43, Fields().i32(8).i32(8).i32(41).i32(41));            // RECTANGLE
        return add(29, Fields().i32(0).i32(0).i32(48).i32(48));     // EXCLUDECLIPRECT
    }
    Bytes bytes() const
    {
        const std::uint32_t size = 88 + std::uint32_t(m_records.size()) + 20;
        Fields f;
        f.u32(1).u32(88).zeros(16).i32(0).i32(0).i32(kSide / 24 * 635).i32(kSide / 24 * 635);
        f.u32(0x464D4520).u32(0x10000).u32(size).u32(m_count + 2).u16(8).u16(0).u32(0).u32(0).u32(0);
        f.i32(960).i32(960).i32(254).i32(254);
        f.bytes(m_records.data()).u32(14).u32(20).u32(0).u32(16).u32(20);
        return f.data();
    }

private:
    Fields m_records;
    std::uint32_t m_count = 0;
};

// A placeable WMF of kSide x kSide pixels from its records, closed by EOF.
class Wmf {
public:
    Wmf &add(std::uint16_t function, Fields params = {})
    {
        if (params.size() % 2)
            params.u8(0);
        const std::uint32_t words = 3 + std::uint32_t(params.size() / 2);
        m_records.u32(words).u16(function).bytes(params.data());
        m_maxRecord = std::max(m_maxRecord, words);
        return *this;
    }
    Wmf &repeat(int times, const std::function<void(Wmf &)> &records)
    {
        for (int i = 0; i < times; ++i)
            records(*this);
        return *this;
    }
    // As Emf::mark(); the brush and the pen take objects 0 and 1.
    Wmf &mark()
    {
        add(0x02FC, Fields().u16(0).u32(kMark.value()).u16(0));     // CREATEBRUSHINDIRECT
        add(0x012D, Fields().u16(0));                               // SELECTOBJECT
        add(0x02FA, Fields().u16(5).i16(0).i16(0).u32(0));          // CREATEPENINDIRECT, null
        add(0x012D, Fields().u16(1));
        add(0x041B, Fields().i16(41).i16(41).i16(8).i16(8));        // RECTANGLE
        return add(0x0415, Fields().i16(48).i16(48).i16(0).i16(0)); // EXCLUDECLIPRECT
    }
    Bytes bytes() const
    {
        Fields placeable;
        placeable.u32(0x9AC6CDD7).u16(0).i16(0).i16(0).i16(kSide).i16(kSide).u16(96).u32(0);
        std::uint16_t checksum = 0;
        for (std::size_t i = 0; i < 20; i += 2)
            checksum ^= std::uint16_t(placeable.data()[i] | placeable.data()[i + 1] << 8);
        Fields f = placeable;
        f.u16(checksum);
        const std::uint32_t words = 9 + std::uint32_t(m_records.size() / 2) + 3;
        f.u16(1).u16(9).u16(0x0300).u32(words).u16(8).u32(m_maxRecord).u16(0);
        f.bytes(m_records.data()).u32(3).u16(0);
        return f.data();
    }

private:
    Fields m_records;
    std::uint32_t m_maxRecord = 3;
};

// An 8192 x 8192 RLE8 DIB whose bits are only the end-of-bitmap code.
Bytes giantRleInfo()
{
    return Fields().u32(40).i32(8192).i32(8192).u16(1).u16(8).u32(1).u32(2).zeros(8).u32(2).u32(0)
        .u32(0x00FF0000).u32(0x000000FF).data();
}
const Bytes kGiantRleBits{0, 1};

// A string of `count` letters, the advances all zero when `zeroAdvances`.
Bytes letters(int count, bool wide)
{
    Fields f;
    for (int i = 0; i < count; ++i)
        wide ? f.u16(0x41 + i % 58) : f.u8(std::uint8_t(0x41 + i % 58));
    return f.data();
}

Fields logFont(bool wide, int height)
{
    Fields f;
    for (int v : {height, 0, 0, 0, 400})
        wide ? f.i32(v) : f.i16(v);
    f.zeros(3).u8(1).zeros(4); // italic, underline, strike-out; the charset; the rest
    for (char c : std::string("Arial"))
        wide ? f.u16(std::uint8_t(c)) : f.u8(std::uint8_t(c));
    return f.zeros(wide ? 64 - 10 : 32 - 5);
}

// EXTTEXTOUTW of `count` glyphs of a 1000-pixel font, every advance zero, on
// one spot of the picture.
Bytes stackedGlyphsEmf(int count)
{
    const Bytes text = letters(count, true);
    const std::uint32_t offString = 76, offDx = offString + std::uint32_t((text.size() + 3) / 4 * 4);
    Fields run;
    run.zeros(16).u32(1).f32(1).f32(1).i32(0).i32(-150).u32(std::uint32_t(count)).u32(offString).u32(0);
    run.zeros(16).u32(offDx).bytes(text);
    while (run.size() + 8 < offDx)
        run.u8(0);
    run.zeros(std::size_t(count) * 4);
    return Emf().mark().add(82, Fields().u32(2).bytes(logFont(true, -1000).data())).add(37, Fields().u32(2))
        .add(84, run).bytes();
}

Bytes stackedGlyphsWmf(int count)
{
    Fields run;
    run.i16(-150).i16(0).i16(count).u16(0).bytes(letters(count, false)).zeros(std::size_t(count) * 2);
    return Wmf().mark().add(0x02FB, logFont(false, -1000)).add(0x012D, Fields().u16(2)).add(0x0A32, run).bytes();
}

Emf &widePen(Emf &e, int width)
{
    return e.add(38, Fields().u32(2).u32(0).i32(width).i32(0).u32(0)).add(37, Fields().u32(2));
}

// POLYLINE16 / POLYLINETO16 style points: `count` of them up and down the picture.
Fields zigzag(int count, int step)
{
    Fields f;
    f.zeros(16).u32(std::uint32_t(count));
    for (int i = 0; i < count; ++i)
        f.i16(i * step % kSide).i16(i % 2 ? kSide - 1 : 0);
    return f;
}

// POLYLINE16 of `count` points with a pen of that width (0: one pixel),
// or POLYGON16 filled without a pen.
Bytes zigzagEmf(int count, int width, bool filled)
{
    Emf e;
    e.mark();
    if (filled)
        return e.add(37, Fields().u32(0x80000008)).add(86, zigzag(count, 1)).bytes();
    widePen(e, width);
    return e.add(87, zigzag(count, 1)).bytes();
}

// A 3-pixel geometric pen whose user style asks for dashes of no length.
Bytes zeroDashesEmf()
{
    Emf e;
    e.mark().add(95, Fields().u32(3).zeros(16).u32(0x00010000 | 7).u32(3).u32(0).u32(0).u32(0).u32(2).u32(0).u32(0));
    return e.add(37, Fields().u32(3)).add(87, zigzag(5000, 1)).bytes(); // EXTCREATEPEN, POLYLINE16
}

// A clip of one-pixel squares every other pixel (POLYPOLYGON16 as a clip
// path), then 3,000 rectangles over all but the rows of the first one.
Bytes checkeredClipEmf()
{
    Fields squares;
    int count = 0;
    for (int y = 0; y < kSide; y += 2)
        for (int x = 0; x < kSide; x += 2, ++count)
            squares.i16(x).i16(y).i16(x + 1).i16(y).i16(x + 1).i16(y + 1).i16(x).i16(y + 1);
    Fields polygons;
    polygons.zeros(16).u32(std::uint32_t(count)).u32(std::uint32_t(4 * count));
    for (int i = 0; i < count; ++i)
        polygons.u32(4);
    polygons.bytes(squares.data());
    Emf e;
    e.mark().add(59).add(91, polygons).add(60).add(67, Fields().u32(5)); // SELECTCLIPPATH, RGN_COPY
    return e.repeat(3000, [](Emf &r) { r.add(43, Fields().i32(0).i32(80).i32(kSide).i32(kSide)); }).bytes();
}

// One path of 5,000 segments, stroked 300 times: each RESTOREDC brings it back.
Bytes restrokedPathEmf()
{
    Emf e;
    e.mark();
    widePen(e, 60).add(59).add(27, Fields().i32(0).i32(0)).add(89, zigzag(5000, 7)).add(60);
    return e.repeat(300, [](Emf &r) { r.add(33).add(64, Fields().zeros(16)).add(34, Fields().i32(-1)); }).bytes();
}

// STRETCHDIBITS of the giant DIB, whole, onto one pixel, 200 times.
Bytes giantDecodesEmf()
{
    const Bytes info = giantRleInfo();
    Fields blit;
    blit.zeros(16).i32(0).i32(0).i32(0).i32(0).i32(8192).i32(8192);
    blit.u32(80).u32(std::uint32_t(info.size())).u32(80 + std::uint32_t(info.size())).u32(2);
    blit.u32(0).u32(0x00CC0020).i32(1).i32(1).bytes(info).bytes(kGiantRleBits);
    return Emf().mark().repeat(200, [&](Emf &e) { e.add(81, blit); }).bytes();
}

Bytes curveUnderHugeScaleEmf()
{
    return Emf().mark().add(35, Fields().f32(1e20f).f32(0).f32(0).f32(1e20f).f32(0).f32(0)) // SETWORLDTRANSFORM
        .add(27, Fields().i32(10).i32(10))                                                  // MOVETOEX
        .add(88, Fields().zeros(16).u32(3).i16(100).i16(300).i16(200).i16(50).i16(400).i16(400)) // POLYBEZIERTO16
        .bytes();
}

// A path of 60,000 curves billions of pixels across, flattened: each would
// become hundreds of points.
Bytes flattenedGiantCurvesEmf()
{
    constexpr int kCurves = 60000;
    Fields curves;
    curves.zeros(16).u32(3 * kCurves);
    for (int i = 0; i < kCurves; ++i)
        curves.i16(32000).i16(-32000).i16(-32000).i16(32000).i16(i % 2 * 100).i16(0);
    Emf e;
    e.mark().add(35, Fields().f32(1e5f).f32(0).f32(0).f32(1e5f).f32(0).f32(0)); // SETWORLDTRANSFORM
    return e.add(59).add(27, Fields().i32(0).i32(0)).add(88, curves).add(60).add(65).bytes(); // ... FLATTENPATH
}

// CREATEDIBPATTERNBRUSHPT of the giant DIB into 20 objects.
Bytes giantPatternsEmf()
{
    const Bytes info = giantRleInfo();
    return Emf().mark().repeat(20, [&, index = 10u](Emf &e) mutable {
        e.add(94, Fields().u32(index++).u32(0).u32(32).u32(std::uint32_t(info.size()))
                      .u32(32 + std::uint32_t(info.size())).u32(2).bytes(info).bytes(kGiantRleBits));
    }).bytes();
}

Bytes giantPatternsWmf()
{
    const Bytes packed = Fields().bytes(giantRleInfo()).bytes(kGiantRleBits).data();
    return Wmf().mark().repeat(20, [&](Wmf &w) { w.add(0x0142, Fields().u16(5).u16(0).bytes(packed)); }).bytes();
}

// BEGINPATH, 8,000 ellipses, then 1,023 times SAVEDC and one more: each
// save keeps a copy of the whole path.
Bytes savedPathsEmf()
{
    const auto ellipse = [](Emf &e) { e.add(42, Fields().i32(10).i32(10).i32(400).i32(300)); };
    Emf e;
    e.mark().add(59).repeat(8000, ellipse);
    return e.repeat(1023, [&](Emf &r) { ellipse(r.add(33)); }).bytes();
}

struct HostileCase {
    const char *name;
    bool enhanced;
    std::function<Bytes()> make;
    bool holdsMemory = false; // its records keep memory: objects, saved states
};

const std::vector<HostileCase> &hostileCases()
{
    static const std::vector<HostileCase> cases = {
        {"EMF curve under a world scale of 1e20", true, curveUnderHugeScaleEmf},
        {"EMF 20,000 glyphs of 1000 pixels on one spot", true, [] { return stackedGlyphsEmf(20000); }},
        {"WMF 20,000 glyphs of 1000 pixels on one spot", false, [] { return stackedGlyphsWmf(20000); }},
        {"EMF zigzag of 10,000 points with a 40-pixel pen", true, [] { return zigzagEmf(10000, 40, false); }},
        {"EMF zigzag of 30,000 points with a 4-pixel pen", true, [] { return zigzagEmf(30000, 4, false); }},
        {"EMF zigzag of 30,000 points one pixel wide", true, [] { return zigzagEmf(30000, 0, false); }},
        {"EMF zigzag polygon of 30,000 points, filled", true, [] { return zigzagEmf(30000, 0, true); }},
        {"EMF path stroked 300 times between SAVEDC and RESTOREDC", true, restrokedPathEmf},
        {"EMF zigzag of 5,000 points with zero-length dashes", true, zeroDashesEmf},
        {"EMF 3,000 rectangles under a clip of 57,600 squares", true, checkeredClipEmf},
        {"EMF 200 decodes of an 8192 x 8192 RLE8 DIB onto one pixel", true, giantDecodesEmf},
        {"EMF 20 pattern brushes of an 8192 x 8192 RLE8 DIB", true, giantPatternsEmf, true},
        {"WMF 20 pattern brushes of an 8192 x 8192 RLE8 DIB", false, giantPatternsWmf, true},
        {"EMF 1,023 saved copies of an 8,000-ellipse path", true, savedPathsEmf, true},
        {"EMF 60,000 curves of billions of pixels flattened", true, flattenedGiantCurvesEmf, true},
    };
    return cases;
}

// The bound is the optimised build's; instrumented code decodes several
// times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kCpuSeconds = 12;
#else
constexpr rlim_t kCpuSeconds = 3;
#endif
constexpr std::uint64_t kMaxGrowthKiB = 600 << 10;

// Kibibytes from a line of /proc/self/status.
std::uint64_t statusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

// What a child drawing the case reported: how it ended, and how far its
// resident size rose above what it had before drawing.
struct Drawn {
    test::ChildEnd end;
    std::uint64_t growthKiB = 0;
};

Drawn drawInChild(const HostileCase &c, std::uint64_t memory)
{
    const Bytes bytes = c.make();
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const test::ChildEnd end = test::inChild([&] {
        ::close(fds[0]);
        const rlimit cpu{kCpuSeconds, kCpuSeconds};
        ::setrlimit(RLIMIT_CPU, &cpu);
        const std::uint64_t before = statusKiB("VmRSS:");
        ReadOptions options;
        options.memory = memory;
        auto picture = (c.enhanced ? readEmf : readWmf)(memorySource(bytes), options);
        Image image(picture->size().width, picture->size().height);
        picture->draw(image);
        const std::uint64_t growth = statusKiB("VmHWM:") - before;
        if (::write(fds[1], &growth, sizeof growth) != ssize_t(sizeof growth))
            return 2;
        return image.pixel(20, 20) == kMark && image.pixel(60, 60) != kMark ? 0 : 1;
    });
    ::close(fds[1]);
    Drawn d{end};
    if (::read(fds[0], &d.growthKiB, sizeof d.growthKiB) != ssize_t(sizeof d.growthKiB))
        d.growthKiB = ~std::uint64_t(0);
    ::close(fds[0]);
    return d;
}

TEST(MetafileBounds, HostileFilesEndInBoundedTimeAndMemoryKeepingWhatTheyDrew)
{
    for (const HostileCase &c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const Drawn d = drawInChild(c, 0);
        EXPECT_TRUE(d.end.exited) << "ended by signal " << d.end.signal;
        EXPECT_EQ(d.end.code, 0) << "1: the rectangle drawn first is not there";
        EXPECT_LT(d.growthKiB, kMaxGrowthKiB);
    }
}

// A caller's memory limit covers the picture and what its records hold.
TEST(MetafileBounds, RecordsHoldNoMoreThanTheCallersLimit)
{
    constexpr std::uint64_t kLimit = 16 << 20;
    constexpr std::uint64_t kSlackKiB = 40 << 10; // the allocator's and Qt's own
    for (const HostileCase &c : hostileCases()) {
        if (!c.holdsMemory)
            continue;
        SCOPED_TRACE(c.name);
        const Drawn d = drawInChild(c, kLimit);
        EXPECT_TRUE(d.end.exited) << "ended by signal " << d.end.signal;
        EXPECT_EQ(d.end.code, 0);
        EXPECT_LT(d.growthKiB, (kLimit >> 10) + kSlackKiB);
    }
}

TEST(MetafileBounds, CallersLimitIsThePicturesWorkingMemory)
{
    const Bytes bytes = Emf().mark().bytes();
    const std::uint64_t taken = std::uint64_t(rowStride(kSide, PixelFormat::Bgr24)) * kSide + bytes.size();
    const struct {
        std::uint64_t memory;
        std::uint64_t working;
    } cases[] = {
        {std::uint64_t(100) << 20, (std::uint64_t(100) << 20) - taken},
        // Too little for the records: the least they get, which the caller then refuses.
        {taken + (1 << 19), std::uint64_t(1) << 20},
        {taken - 1, std::uint64_t(1) << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        ReadOptions options;
        options.memory = c.memory;
        EXPECT_EQ(readEmf(memorySource(bytes), options)->workingMemory(), c.working);
    }
    const std::uint64_t own = readEmf(memorySource(bytes), {})->workingMemory();
    EXPECT_GT(own, std::uint64_t(16) << 20);
    EXPECT_LT(own, std::uint64_t(600) << 20);
}

// Where the caller's limit leaves no room for the 32-bit copy the records
// play into, they play into the picture's own rows: to the same pixels,
// but at that target's costs, which thin lines feel most.
TEST(MetafileBounds, PictureWithoutRoomForItsCopyPlaysIntoItsOwnRows)
{
    const auto drawn = [](const Bytes &bytes, std::uint64_t memory) {
        ReadOptions options;
        options.memory = memory;
        auto picture = readEmf(memorySource(bytes), options);
        Image image(kSide, kSide);
        picture->draw(image);
        return image;
    };
    const auto room = [](const Bytes &bytes, bool forCopy) {
        const std::uint64_t taken = std::uint64_t(rowStride(kSide, PixelFormat::Bgr24)) * kSide + bytes.size();
        return taken + std::uint64_t(kSide) * kSide * 4 + (std::uint64_t(1) << 20) - (forCopy ? 0 : 1);
    };
    int row = 0;
    for (const Bytes &bytes : {zigzagEmf(300, 0, false), zigzagEmf(300, 9, false), zigzagEmf(300, 0, true)}) {
        SCOPED_TRACE(row++);
        const Image own = drawn(bytes, room(bytes, false)), copy = drawn(bytes, room(bytes, true));
        EXPECT_EQ(own.pixel(20, 20), kMark);
        EXPECT_TRUE(std::equal(own.bits(), own.bits() + own.stride() * std::size_t(kSide), copy.bits()));
    }
    // 14 million pixels of one-pixel lines: quick into the copy, seconds into 24-bit rows.
    const Bytes thin = zigzagEmf(30000, 0, false);
    EXPECT_EQ(drawn(thin, room(thin, true)).pixel(240, 240), kBlack);
    EXPECT_EQ(drawn(thin, room(thin, false)).pixel(240, 240), kWhite);
}

// The metafiles among the fuzz regressions play within the same bounds; the
// sanitizer build stops the child at any undefined behaviour they reach.
TEST(MetafileBounds, FuzzRegressionsPlayWithinTheBounds)
{
    int played = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(TAVIREL_TEST_DATA) / "regress")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".emf" && ext != ".wmf")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const auto file = fileSource(entry.path());
        const Bytes bytes(file->bytes().begin(), file->bytes().end());
        const test::ChildEnd end = test::inChild([&] {
            const rlimit cpu{kCpuSeconds, kCpuSeconds};
            ::setrlimit(RLIMIT_CPU, &cpu);
            try {
                auto picture = (ext == ".emf" ? readEmf : readWmf)(memorySource(bytes), {});
                // A small target, as the fuzzer's: the records play through the whole mapping.
                Image image(std::min(picture->size().width, 96), std::min(picture->size().height, 96));
                picture->draw(image);
            } catch (const ImageError &) {
            }
            return 0;
        });
        EXPECT_TRUE(end.exited && end.code == 0) << "signal " << end.signal;
        ++played;
    }
    EXPECT_GE(played, 2);
}

// Files as heavy as real ones get: each draws whole, the mark after its
// heavy record included.
constexpr Color kPhoto{20, 140, 230};

// STRETCHDIBITS of an 8000 x 6000 photo of one colour onto the picture's
// top left 240 x 180: 48 million pixels to decode and shrink.
Bytes photoEmf()
{
    constexpr int kWidth = 8000, kHeight = 6000;
    const Bytes info = Fields().u32(40).i32(kWidth).i32(kHeight).u16(1).u16(8).u32(0).u32(0).zeros(8).u32(2).u32(0)
        .u8(kPhoto.blue).u8(kPhoto.green).u8(kPhoto.red).u8(0).u32(0).data();
    Fields blit;
    blit.zeros(16).i32(0).i32(0).i32(0).i32(0).i32(kWidth).i32(kHeight);
    blit.u32(80).u32(std::uint32_t(info.size())).u32(80 + std::uint32_t(info.size()))
        .u32(std::uint32_t(kWidth) * kHeight).u32(0).u32(0x00CC0020).i32(240).i32(180);
    blit.bytes(info).zeros(std::size_t(kWidth) * kHeight);
    return Emf().add(81, blit).mark().bytes();
}

// EXTTEXTOUTW of 20,000 letters of a 72-pixel font at their own advances,
// most of them past the picture's right edge.
Bytes longLineEmf()
{
    constexpr int kCount = 20000;
    const Bytes text = letters(kCount, true);
    Fields run;
    run.zeros(16).u32(1).f32(1).f32(1).i32(50).i32(300).u32(kCount).u32(76).u32(0).zeros(16).u32(0).bytes(text);
    return Emf().add(82, Fields().u32(2).bytes(logFont(true, -72).data())).add(37, Fields().u32(2)).add(84, run)
        .mark().bytes();
}

// POLYLINE16 of 10,000 points up and down the picture's top left 200 x 200,
// with a 30-pixel pen: every pixel there black.
Bytes denseZigzagEmf()
{
    Fields points;
    points.zeros(16).u32(10000);
    for (int i = 0; i < 10000; ++i)
        points.i16(i % 200).i16(i % 2 ? 199 : 0);
    Emf e;
    return widePen(e, 30).add(87, points).mark().bytes();
}

Bytes unusedGiantPatternEmf()
{
    const Bytes info = giantRleInfo();
    return Emf().add(94, Fields().u32(10).u32(0).u32(32).u32(std::uint32_t(info.size()))
                             .u32(32 + std::uint32_t(info.size())).u32(2).bytes(info).bytes(kGiantRleBits))
        .mark().bytes();
}

// The pattern takes object 0 though it is too large to keep; the mark's
// brush and pen are objects 1 and 2.
Bytes unusedGiantPatternWmf()
{
    const Bytes packed = Fields().bytes(giantRleInfo()).bytes(kGiantRleBits).data();
    return Wmf().add(0x0142, Fields().u16(5).u16(0).bytes(packed))
        .add(0x02FC, Fields().u16(0).u32(kMark.value()).u16(0)).add(0x012D, Fields().u16(1))
        .add(0x02FA, Fields().u16(5).i16(0).i16(0).u32(0)).add(0x012D, Fields().u16(2))
        .add(0x041B, Fields().i16(41).i16(41).i16(8).i16(8)).bytes();
}

bool inkInRows(const Image &image, int top, int bottom)
{
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kWhite)
                return true;
    return false;
}

TEST(MetafileBounds, HeavyButOrdinaryFilesDrawWhole)
{
    using Check = std::function<bool(const Image &)>;
    const Check nothingElse = [](const Image &image) { return !inkInRows(image, 42, kSide); };
    const struct {
        const char *name;
        bool enhanced;
        std::function<Bytes()> make;
        Check heavyDrawn;
    } cases[] = {
        {"EMF 8000 x 6000 photo shrunk", true, photoEmf,
         [](const Image &image) { return image.pixel(200, 150) == kPhoto && image.pixel(245, 100) == kWhite; }},
        {"EMF line of 20,000 letters", true, longLineEmf,
         [](const Image &image) { return inkInRows(image, 300, 390) && !inkInRows(image, 42, 290); }},
        {"EMF dense zigzag with a 30-pixel pen", true, denseZigzagEmf,
         [](const Image &image) { return image.pixel(100, 100) == kBlack && image.pixel(199, 60) == kBlack; }},
        {"EMF unused 8192 x 8192 pattern brush", true, unusedGiantPatternEmf, nothingElse},
        {"WMF unused 8192 x 8192 pattern brush", false, unusedGiantPatternWmf, nothingElse},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = (c.enhanced ? readEmf : readWmf)(memorySource(c.make()), {});
        Image image(picture->size().width, picture->size().height);
        picture->draw(image);
        EXPECT_EQ(image.pixel(20, 20), kMark) << "the record after the heavy one";
        EXPECT_TRUE(c.heavyDrawn(image));
    }
}

#ifdef TAVIREL_FADE
// The batch tool's module, without a --memory budget, under one, and from
// standard input under one, whose bytes the budget counts too.
TEST(MetafileBounds, BatchToolEndsInBoundedTimeAndMemory)
{
    const fs::path dir = fs::temp_directory_path() / ("tavirel-bounds-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out.bmp").string();
    for (const HostileCase &c : hostileCases()) {
        const fs::path in = dir / (c.enhanced ? "in.emf" : "in.wmf");
        const Bytes bytes = c.make();
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        const std::vector<std::vector<std::string>> runs = {
            {"-o", out, in.string()},
            {"--memory", "100M", "-o", out, in.string()},
            {"--memory", "100M", "-o", out, "-"},
        };
        for (const auto &args : runs) {
            SCOPED_TRACE(std::string(c.name) + " with " + args[0] + " " + args.back());
            const pid_t child = ::fork();
            if (child == 0) {
                const rlimit cpu{kCpuSeconds, kCpuSeconds};
                ::setrlimit(RLIMIT_CPU, &cpu);
                if (args.back() == "-")
                    ::dup2(::open(in.c_str(), O_RDONLY), 0);
                std::vector<char *> argv{const_cast<char *>(TAVIREL_FADE), const_cast<char *>("-q"),
                                         const_cast<char *>("-r"), const_cast<char *>("0")};
                for (const std::string &a : args)
                    argv.push_back(const_cast<char *>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(TAVIREL_FADE, argv.data());
                ::_exit(121);
            }
            int status = 0;
            rusage usage{};
            ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_LT(std::uint64_t(usage.ru_maxrss), kMaxGrowthKiB);
        }
    }
    fs::remove_all(dir);
}
#endif

} // namespace
