#pragma once

#include "cli/batch_options.h"
#include "cli/job_plan.h"
#include "cli/memory_budget.h"
#include "cli/metafile_loader.h"
#include "core/picture.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace tavirel {

// Every reader, metafiles through the player's module.
const PictureRegistry &batchReaders();

// Standard input, read to its end before the workers start, since its kind
// decides whether metafiles will be painted; its reader is chosen by the
// bytes' signature, there being no name to go by. No further than the
// budget allows: its bytes are reserved there as they come, so the workers
// share only what is left, and stay reserved until its job ends.
class StandardInput {
public:
    // For INPUT number `order`.
    StandardInput(MemoryBudget &budget, std::size_t order);

    const std::string &extension() const { return m_extension; }

    // Once only, as its job starts: the job's `stream` holds the bytes from
    // then on, whatever way the job ends.
    void handOver(StreamHold &stream) { stream.take(m_hold); }
    // Once only: the picture takes the bytes.
    std::unique_ptr<Picture> open(const ReadOptions &options);

private:
    StreamHold m_hold;
    std::shared_ptr<const ByteSource> m_bytes;
    std::string m_extension;
    std::exception_ptr m_failure;
};

// The INPUT's picture. A pipe or device is read into memory as standard
// input is, no further than the memory the picture may take, its bytes
// reserved in `stream` as they come; standard input's are there already.
std::unique_ptr<Picture> openInput(const Job &job, const ReadOptions &read, StandardInput *standardInput,
                                   StreamHold &stream);

// Metafiles paint with Qt, whose text needs a GUI application: made only
// for them, so other inputs start without loading Qt at all.
std::optional<PlayerApplication> playerApplication(const BatchOptions &options, const StandardInput *standardInput);

} // namespace tavirel
