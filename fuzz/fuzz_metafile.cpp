#include "fuzz_reader.h"
#include "metafile/metafile_reader.h"

#include <QGuiApplication>

// Text needs a GUI application for its fonts.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 3;
    static char name[] = "fuzz_metafile", platform[] = "-platform", offscreen[] = "offscreen";
    static char *argv[] = {name, platform, offscreen, nullptr};
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QGuiApplication application(argc, argv);
    return 0;
}

// Both kinds: each reader refuses the other's header at once. Records play
// through the whole mapping whatever the target's size, so a small target
// keeps the runs fast without hiding any of the player.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    constexpr int kMaxSide = 96;
    fuzzReader(tavirel::readEmf, data, size, kMaxSide);
    return fuzzReader(tavirel::readWmf, data, size, kMaxSide);
}
