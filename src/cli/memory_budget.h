#pragma once

#include "cli/batch_options.h"
#include "core/image.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace tavirel {

// The memory the workers' pictures may hold at once. A worker reserves what
// its picture needs once the header has told it, before anything is
// allocated, and a stream's bytes as its buffer grows; it waits while others
// hold the rest. A worker that waits holding a stream's bytes can be waited
// on in turn: when every worker waits and none can go on, the one on the
// latest INPUT that holds anything gives way and fails, so the others can.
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

    // Each worker, from its start to its end.
    void join();
    void leave();

    // Waits until the bytes are free, for the worker on INPUT number `order`
    // that already holds `held`; refuses, with both figures, what the whole
    // budget cannot hold beside that.
    std::uint64_t reserve(std::uint64_t bytes, std::uint64_t held = 0, std::size_t order = 0);
    // Reserves only if the bytes are free now.
    bool tryReserve(std::uint64_t bytes);
    void release(std::uint64_t bytes);

    std::uint64_t total() const { return m_total; }

private:
    struct Waiter {
        std::size_t order;
        std::uint64_t held;
        std::uint64_t bytes;
    };
    bool givesWay(const Waiter &waiter) const;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_total;
    std::uint64_t m_free;
    long m_running = 0; // workers not waiting here
    std::list<Waiter> m_waiters;
};

// --memory, or half the physical memory.
std::uint64_t budgetBytes(const BatchOptions &options);

// A worker's working image, kept from one picture to the next: a picture of
// the same size draws into it as it is, its memory neither mapped nor
// cleared again. While kept it stays counted against the budget, and it is
// given up before waiting for the budget, so no worker waits holding one.
class WorkerImage {
public:
    explicit WorkerImage(MemoryBudget &budget) : m_budget(budget) { m_budget.join(); }
    ~WorkerImage()
    {
        drop();
        m_budget.leave();
    }
    WorkerImage(const WorkerImage &) = delete;
    WorkerImage &operator=(const WorkerImage &) = delete;

    // Reserves the image for a picture of this size and the picture's own
    // `working` bytes, beside the `held` bytes of its stream, and sizes the
    // image, its pixels unset. Returns the working bytes, which the caller
    // releases when the picture is done.
    std::uint64_t reserve(Size size, std::uint64_t working, std::uint64_t held, std::size_t order);

    Image &image() { return m_image; }
    // Gives the kept image up, as before any wait.
    void drop();

private:

    MemoryBudget &m_budget;
    Image m_image{PixelFormat::Bgr24};
    std::uint64_t m_held = 0;
};

// A stream's bytes, reserved as its buffer grows and released with it. The
// worker's kept image, if there is a worker yet, is given up before any wait.
class StreamHold {
public:
    StreamHold(MemoryBudget &budget, WorkerImage *worker, std::size_t order)
        : m_budget(budget), m_worker(worker), m_order(order)
    {
    }
    ~StreamHold() { m_budget.release(m_bytes); }
    StreamHold(const StreamHold &) = delete;
    StreamHold &operator=(const StreamHold &) = delete;

    // Holds `bytes` in all, no more than the budget: past it the stream
    // fails by itself.
    void growTo(std::uint64_t bytes);
    // Keeps only what the stream turned out to hold.
    void shrinkTo(std::uint64_t bytes);
    // Takes over what `other`, of the same budget, holds.
    void take(StreamHold &other);

    std::uint64_t bytes() const { return m_bytes; }
    std::size_t order() const { return m_order; }

private:
    MemoryBudget &m_budget;
    WorkerImage *m_worker;
    std::size_t m_order;
    std::uint64_t m_bytes = 0;
};

} // namespace tavirel
