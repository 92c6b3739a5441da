#pragma once

// What playing one metafile may take: work, counted in pixels painted (or
// their equal in time), and memory held beside the picture by its objects,
// saved states, path and decoded bitmaps. Once the work is spent the
// players stop, keeping what was drawn; memory that does not fit is refused
// to the thing that asked for it, and the play goes on without it.
//
// A record whose work grows with its data charges that work with spend()
// before doing it, and does nothing when it returns false. A thing kept
// while the record runs takes a Lease; an object kept past the record is
// taken with tryHold() and given back with release(). What the play cannot
// go on without (saved states, the path) is held with hold(), which ends
// the play once the memory is past the limit.

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace tavirel::metafile {

class PlayBudget {
public:
    PlayBudget(double work, std::uint64_t memory) : m_work(work), m_memory(memory) {}

    // Work that cannot be measured (not finite) spends it all.
    bool spend(double work)
    {
        if (!std::isfinite(work))
            m_exhausted = true;
        else if (work > 0)
            m_spent += work;
        if (m_spent > m_work)
            m_exhausted = true;
        return !m_exhausted;
    }

    bool fits(std::uint64_t bytes) const { return bytes <= (m_held < m_memory ? m_memory - m_held : 0); }

    bool tryHold(std::uint64_t bytes)
    {
        if (!fits(bytes))
            return false;
        m_held += bytes;
        return true;
    }

    // Holds the bytes even past the limit, so that release() stays their
    // match, but the play ends then.
    bool hold(std::uint64_t bytes)
    {
        if (!fits(bytes))
            m_exhausted = true;
        m_held += bytes;
        return !m_exhausted;
    }

    void release(std::uint64_t bytes) { m_held -= bytes < m_held ? bytes : m_held; }

    // Memory held until the lease ends.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease &&other) noexcept
            : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
        {
        }
        Lease &operator=(Lease &&other) noexcept
        {
            if (this != &other) {
                end();
                m_budget = std::exchange(other.m_budget, nullptr);
                m_bytes = std::exchange(other.m_bytes, 0);
            }
            return *this;
        }
        ~Lease() { end(); }
        void end()
        {
            if (m_budget)
                m_budget->release(m_bytes);
            m_budget = nullptr;
        }

    private:
        friend class PlayBudget;
        Lease(PlayBudget &budget, std::uint64_t bytes) : m_budget(&budget), m_bytes(bytes) {}
        PlayBudget *m_budget = nullptr;
        std::uint64_t m_bytes = 0;
    };

    std::optional<Lease> lease(std::uint64_t bytes)
    {
        if (!tryHold(bytes))
            return std::nullopt;
        return Lease(*this, bytes);
    }

    bool exhausted() const { return m_exhausted; }
    std::uint64_t held() const { return m_held; }

private:
    double m_work;
    double m_spent = 0;
    std::uint64_t m_memory;
    std::uint64_t m_held = 0;
    bool m_exhausted = false;
};

} // namespace tavirel::metafile
