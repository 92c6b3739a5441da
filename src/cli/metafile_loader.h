#pragma once

namespace tavirel {

// The batch tool plays metafiles through the player's module, loaded the
// first time one is read; readEmf and readWmf, as the readers' table calls
// them, are defined beside this. A module that cannot be loaded fails each
// metafile with a message saying why; other pictures never notice.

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
