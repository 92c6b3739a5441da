#pragma once

#include "core/picture.h"

namespace tavirel {

// The batch tool plays metafiles through the player's module, loaded the
// first time one is read: these are its metafile readers. A module that
// cannot be loaded fails each metafile with a message saying why; other
// pictures never notice.
std::unique_ptr<Picture> readEmfByModule(std::shared_ptr<const ByteSource> source, const ReadOptions &options);
std::unique_ptr<Picture> readWmfByModule(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

// Keeps the module's painting application while a batch with metafiles
// runs: made on the main thread before the workers start.
class MetafilePainting {
public:
    explicit MetafilePainting(const char *programName);
    ~MetafilePainting();
    MetafilePainting(const MetafilePainting &) = delete;
    MetafilePainting &operator=(const MetafilePainting &) = delete;

private:
    bool m_started = false;
};

} // namespace tavirel
