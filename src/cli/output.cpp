/*
 * Settles where a picture goes and encodes it there. outputPath turns an INPUT and the options
 * into a name, using saveName where the extension has to follow the format. writeOutput takes such
 * a name and hands files to the savers, while standard output goes through a descriptor to the
 * writer of the chosen format.
 */
#include "cli/output.h"

#include "core/errors.h"
#include "writer/bmp_writer.h"
#include "writer/jpeg_writer.h"
#include "writer/png_writer.h"

#include <cerrno>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

void writeFormat(int fd, const Image &image, const BatchOptions &options)
{
    switch (options.format) {
    case OutputFormat::Png:
        writePng(fd, image);
        return;
    case OutputFormat::Jpeg:
        writeJpeg(fd, image, options.quality);
        return;
    case OutputFormat::Bmp:
        break;
    }
    writeBmp(fd, image);
}

// From the stream's current offset, as a shell redirection or a pipe gives it;
// with --sync a regular file behind it reaches the disk too.
void writeStandardOutput(const Image &image, const BatchOptions &options)
{
    writeNamed([&](int fd) { writeFormat(fd, image, options); }, STDOUT_FILENO, kStandardStream);
    struct stat st;
    // fsync fails on a pipe or terminal, so the file type is tested first. As the last call in the
    // condition, it is also the one whose errno is thrown.
    if (options.sync && ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(STDOUT_FILENO) != 0)
        throw WriteError(errno, kStandardStream);
}

fs::path shownName(const fs::path &input) { return input == kStandardStream ? kStandardInputName : input; }

// The name -o gives this INPUT before its extension is settled.
fs::path chosenOutput(const fs::path &input, const BatchOptions &options)
{
    const auto expanded = expandOutputTemplate(options.output->string(), shownName(input).stem().string());
    // Without a template the name is used as given, relative to the working folder and not to the
    // INPUT's.
    if (!expanded)
        return *options.output;
    const fs::path name = *expanded;
    // For photos/a.emf, a template "%s-small" gives photos/a-small. Standard input has no parent
    // folder, so its relative names stay in the working folder.
    return name.is_absolute() ? name : input.parent_path() / name;
}

} // namespace

fs::path saveName(const fs::path &chosen, OutputFormat format)
{
    if (format == OutputFormat::Bmp)
        return bmpSaveName(chosen);
    std::string name = chosen.filename().string();
    const auto dot = name.rfind('.');
    // Tested before the extension is cut off, and without regard to case: for JPEG, "a.JPEG"
    // becomes "a.jpeg" and "a.png" becomes "a.jpg". Only the last dot counts, so "a.b.png" becomes
    // "a.b.jpg".
    const bool jpegAlready = dot != std::string::npos && strcasecmp(name.c_str() + dot, ".jpeg") == 0;
    if (dot != std::string::npos)
        name.erase(dot);
    const char *extension = format == OutputFormat::Png ? ".png" : jpegAlready ? ".jpeg" : ".jpg";
    return chosen.parent_path() / (name + extension);
}

fs::path outputPath(const fs::path &input, const BatchOptions &options)
{
    // Without -o the output folder must be set, since it is dereferenced unchecked.
    if (!options.output)
        return *options.outputDir / saveName(shownName(input).filename(), options.format);
    const fs::path chosen = chosenOutput(input, options);
    struct stat st;
    // A name such as /dev/null must not gain an extension, or a new file would be written beside
    // the device. stat follows links, so a link to a device counts as one.
    if (chosen == kStandardStream || (::stat(chosen.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
        return chosen;
    // With -f the extension follows the format even if the name has another: "out.jpg" under PNG
    // becomes "out.png".
    if (!options.formatGiven && formatOfName(chosen))
        return chosen;
    return saveName(chosen, options.format);
}

void makeFolderFor(const fs::path &output)
{
    const fs::path folder = output.parent_path();
    // A bare file name goes to the working folder, so there is nothing to create.
    if (folder.empty())
        return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Another worker may make it at the same moment.
    if (ec && !fs::is_directory(folder))
        throw IoError("Cannot create folder " + folder.string(), folder, ec.value());
}

void writeOutput(const Image &image, const fs::path &output, const BatchOptions &options)
{
    const SaveOptions save{.durable = options.sync};
    // Tested before the formats, as the savers would be given "-" as a file name.
    if (output == kStandardStream)
        writeStandardOutput(image, options);
    else if (options.format == OutputFormat::Png)
        savePng(image, output, save);
    else if (options.format == OutputFormat::Jpeg)
        saveJpeg(image, output, options.quality, save);
    else
        saveBmp(image, output, save);
}

} // namespace tavirel
