#pragma once

#include "cli/batch_options.h"
#include "core/image.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavirel {

// The memory the workers' pictures may hold at once. A worker reserves what
// its picture needs once the header has told it, before anything is
// allocated, and waits while others hold the rest.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : m_total(bytes), m_free(bytes) {}

    class Hold {
    public:
        Hold(MemoryBudget &budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        ~Hold() { m_budget.release(m_bytes); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        MemoryBudget &m_budget;
        std::uint64_t m_bytes;
    };

    // Waits until the bytes are free; refuses, with both figures, what the
    // whole budget cannot hold.
    std::uint64_t reserve(std::uint64_t bytes);
    // Reserves only if the bytes are free now.
    bool tryReserve(std::uint64_t bytes);
    void release(std::uint64_t bytes);

    std::uint64_t total() const { return m_total; }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_total;
    std::uint64_t m_free;
};

// --memory, or half the physical memory.
std::uint64_t budgetBytes(const BatchOptions &options);

// A worker's working image, kept from one picture to the next: a picture of
// the same size draws into it as it is, its memory neither mapped nor
// cleared again. While kept it stays counted against the budget, and it is
// given up before waiting for the budget, so no worker waits holding one.
class WorkerImage {
public:
    explicit WorkerImage(MemoryBudget &budget) : m_budget(budget) {}
    ~WorkerImage() { drop(); }
    WorkerImage(const WorkerImage &) = delete;
    WorkerImage &operator=(const WorkerImage &) = delete;

    // Reserves the image for a picture of this size and the picture's own
    // `working` bytes, and sizes the image, its pixels unset. Returns the
    // working bytes, which the caller releases when the picture is done.
    std::uint64_t reserve(Size size, std::uint64_t working);

    Image &image() { return m_image; }

private:
    void drop();

    MemoryBudget &m_budget;
    Image m_image{PixelFormat::Bgr24};
    std::uint64_t m_held = 0;
};

} // namespace tavirel
