#pragma once

// What playing one metafile may take: work, counted in pixels painted (or
// their equal), and memory held beside the picture by its objects, saved
// states, path and decoded bitmaps. Once either is spent the players stop,
// keeping what was drawn.
//
// A record whose work grows with its data charges that work with spend()
// before doing it, and does nothing when it returns false. Memory kept past
// the record is taken with hold() and given back with release(); memory
// needed only while the record runs is asked for with fits().

#include <cmath>
#include <cstdint>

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

    bool fits(std::uint64_t bytes)
    {
        if (bytes > (m_held < m_memory ? m_memory - m_held : 0))
            m_exhausted = true;
        return !m_exhausted;
    }

    // Holds the bytes even past the limit, so that release() stays their
    // match, but the budget is spent then.
    bool hold(std::uint64_t bytes)
    {
        fits(bytes);
        m_held += bytes;
        return !m_exhausted;
    }

    void release(std::uint64_t bytes) { m_held -= bytes < m_held ? bytes : m_held; }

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
