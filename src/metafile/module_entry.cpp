/*
 * Exports the one symbol a program looks up after loading the module: a constant table with the
 * two readers and the start and stop of the Qt application that text drawing needs.
 */
#include "metafile/metafile_reader.h"

#include <QGuiApplication>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::unique_ptr<QGuiApplication> g_application;
std::string g_programName;

void startPainting(const char *programName)
{
    if (g_application || QGuiApplication::instance())
        return;
    g_programName = programName;
    // Qt keeps referring to argc and argv for as long as the application lives, so both are
    // static, and argv[0] points into g_programName rather than at the caller's string.
    static int argc = 3;
    static char platform[] = "-platform", offscreen[] = "offscreen";
    static char *argv[] = {g_programName.data(), platform, offscreen, nullptr};
    // Qt's own diagnostics are not the user's business, only its failures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s: %s\n", g_programName.c_str(), message.toLocal8Bit().constData());
    });
    g_application = std::make_unique<QGuiApplication>(argc, argv);
}

void stopPainting() { g_application.reset(); }

constexpr tavirel::MetafileModule kModule{TAVIREL_BUILD_ID, tavirel::readEmf, tavirel::readWmf, startPainting,
                                          stopPainting};

} // namespace

extern "C" __attribute__((visibility("default"))) const tavirel::MetafileModule *tavirel_metafile_module()
{
    return &kModule;
}
