#pragma once

#include "core/picture.h"

namespace tavirel {

// The batch tool plays metafiles through the player's module, loaded the
// first time one is read: these are its metafile readers. A module that
// cannot be loaded fails each metafile with a message saying why; other
// pictures never notice.
std::unique_ptr<Picture> readEmfByModule(std::shared_ptr<const ByteSource> source, const ReadOptions &options);
std::unique_ptr<Picture> readWmfByModule(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

// The module's offscreen GUI application, which the player's text needs,
// kept while a batch with metafiles runs: made on the main thread before
// the workers start.
class PlayerApplication {
public:
    explicit PlayerApplication(const char *programName);
    ~PlayerApplication();
    PlayerApplication(const PlayerApplication &) = delete;
    PlayerApplication &operator=(const PlayerApplication &) = delete;

private:
    bool m_started = false;
};

} // namespace tavirel
