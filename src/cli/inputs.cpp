/*
 * Turns each job's INPUT into an open picture, choosing the reader by file extension, or by
 * content signature for standard input. Standard input is read whole in StandardInput's
 * constructor, before the jobs run, and a failure there is kept until open() throws it. Regular
 * files go to loadPicture, while pipes and devices are first read into memory counted by the job's
 * StreamHold.
 */
#include "cli/inputs.h"

#include "cli/picture_signature.h"
#include "core/errors.h"
#include "readers/reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

// Whether a picture of this extension is played by the module, which paints.
bool isMetafile(std::string_view extension)
{
    const ReaderFunction reader = batchReaders().find(extension);
    return reader == readWmfByModule || reader == readEmfByModule;
}

} // namespace

const PictureRegistry &batchReaders()
{
    static const PictureRegistry readers = standardReaders({.wmf = readWmfByModule, .emf = readEmfByModule});
    return readers;
}

StandardInput::StandardInput(MemoryBudget &budget, std::size_t order) : m_hold(budget, nullptr, order)
{
    try {
        m_bytes = readStream("/dev/stdin", budget.total(), [&](std::uint64_t bytes) { m_hold.growTo(bytes); });
        m_hold.shrinkTo(m_bytes->size());
        m_extension = extensionBySignature(m_bytes->bytes());
    } catch (...) {
        // The failure waits for open(), so the other INPUTs still run; no budget stays held for
        // it.
        m_hold.shrinkTo(0);
        m_failure = std::current_exception();
    }
}

std::unique_ptr<Picture> StandardInput::open(const ReadOptions &options)
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_bytes->size() == 0)
        throw UnsupportedError("Standard input is empty");
    const ReaderFunction reader = batchReaders().find(m_extension);
    if (!reader)
        throw UnsupportedError("Standard input holds no picture of a kind Tavirel reads");
    // The bytes leave with this call, so it can be made only once; checkCombination refuses a
    // second -.
    return reader(std::move(m_bytes), options);
}

std::unique_ptr<Picture> openInput(const Job &job, const ReadOptions &read, StandardInput *standardInput,
                                   StreamHold &stream)
{
    if (job.input == kStandardStream)
        return standardInput->open(read);
    struct stat st;
    if (::stat(job.input.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return loadPicture(batchReaders(), job.input, read);
    // The kind is checked before the stream is read, so an unknown extension costs no reading.
    const std::string ext = pictureExtension(job.input);
    const ReaderFunction reader = batchReaders().find(ext);
    if (!reader)
        throw UnsupportedError(messages::unknownExtension(ext));
    auto source = readStream(job.input, read.memory, [&](std::uint64_t bytes) { stream.growTo(bytes); });
    stream.shrinkTo(source->size());
    return reader(std::move(source), read);
}

std::optional<PlayerApplication> playerApplication(const BatchOptions &options, const StandardInput *standardInput)
{
    // Uses the extension found by StandardInput's constructor, so that object must be built first.
    const bool metafileIn = standardInput && isMetafile(standardInput->extension());
    const auto metafileFile = [](const fs::path &input) { return isMetafile(pictureExtension(input)); };
    if (!metafileIn && std::none_of(options.inputs.begin(), options.inputs.end(), metafileFile))
        return std::nullopt;
    return std::optional<PlayerApplication>(std::in_place, "tavirel-fade");
}

} // namespace tavirel
