#pragma once

#include "core/byte_source.h"
#include "core/image.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavirel {

// One picture of any kind the loader knows, held as it was opened or pasted.
class Picture {
public:
    virtual ~Picture() = default;
    // The size the picture reports (for an icon, always the standard 32 x 32).
    virtual Size size() const = 0;
    // Draws the picture with its top-left corner at (0, 0) over the target's
    // pixels, by its kind's rule; pixels outside the target are dropped. Not
    // const: some kinds decide or decode on their first draw.
    virtual void draw(Image &target) = 0;
    // Bytes the picture needs beside its target while it is drawn (a
    // decoder's whole-frame buffers, data it reads in one piece), so that a
    // caller drawing several at once can budget them before allocating.
    virtual std::uint64_t workingMemory() const { return 0; }
    // Whether draw() sets every target pixel inside size() whatever was there
    // before, so that a caller about to draw need not clear those pixels.
    virtual bool drawsOpaque() const { return false; }

    // Where the picture's file holds, byte for byte, the pixel rows a 24-bit
    // BMP of it has (bottom-up, each padded to four bytes, though the padding
    // may differ from the zeros a save writes), all of them: a save as such a
    // BMP may copy them instead of drawing them.
    struct StoredBmpRows {
        std::shared_ptr<const ByteSource> source;
        std::uint64_t offset = 0;
    };
    virtual std::optional<StoredBmpRows> storedBmpRows() const { return std::nullopt; }
};

// A bitmap in memory, drawn as an opaque copy: what a paste holds.
class BitmapPicture final : public Picture {
public:
    explicit BitmapPicture(Image image) : m_image(std::move(image)) {}
    Size size() const override { return m_image.size(); }
    void draw(Image &target) override { copyOpaque(m_image, target); }
    bool drawsOpaque() const override { return true; }
    const Image &image() const { return m_image; }

private:
    Image m_image;
};

struct ReadOptions {
    // The caller draws the picture once and then drops it (the batch tool):
    // a reader may then stream pixels straight into the target instead of
    // holding a decoded copy, and report decoding faults from draw().
    bool drawOnce = false;
    // The logical resolution of the screen the picture is shown on: pictures
    // with a physical size (metafiles) are that many pixels to the inch.
    double screenDpi = 96;
    // Pipes and devices are read to their end as a stream (the batch tool);
    // otherwise only regular files open, so that nothing waits on a writer.
    bool acceptStreams = false;
    // Threads a reader may use for one picture; 0 means one per core.
    int threads = 1;
    // Bytes one picture may take while it is drawn, its target included;
    // 0 leaves the limit to the reader.
    std::uint64_t memory = 0;
};

// ReadOptions::threads as a count of threads.
int threadCount(int requested);

using ReaderFunction = std::unique_ptr<Picture> (*)(std::shared_ptr<const ByteSource> source,
                                                    const ReadOptions &options);

// The readers by file extension, compared without regard to case.
class PictureRegistry {
public:
    void add(std::string_view extension, ReaderFunction reader);
    ReaderFunction find(std::string_view extension) const;

private:
    std::map<std::string, ReaderFunction> m_readers;
};

// The text after the last dot of the file's name (not its folder), as typed;
// empty when the name has no dot.
std::string pictureExtension(const std::filesystem::path &path);

// Checks that the file exists (MissingFileError "Érvénytelen fájlnév!"), picks
// the reader by extension ("Unknown picture file extension (.%s)"), opens the
// file ("Cannot open file %s") and lets the reader load it.
std::unique_ptr<Picture> loadPicture(const PictureRegistry &registry, const std::filesystem::path &path,
                                     const ReadOptions &options = {});

} // namespace tavirel
