// The re-reads of the component lists that event rows ask for (a site, input, relay or door
// change), merged: a row says what it asks for when its reply comes (Ask, a ticket), and
// when its turn comes in the events lane (Turn) it waits only if no re-read has started
// since it came. The re-read that starts then reads every kind asked for so far, so a
// burst of "the site changed" costs one re-read, the rows between wait for that one only,
// and a row that came while one ran gets one more after it. Kinds are bits the maker
// defines; a full kind covers the partial ones by including their bits.
// Thread: service thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "service/Task.h"

namespace qv {

class CRereads {
public:
    // Makes the task that reads the lists of the given kinds.
    typedef std::function<Task<void>(unsigned kinds)> Maker;

    explicit CRereads(Maker maker) : m_maker(std::move(maker)) {}

    // A row that asks for kinds has come: its ticket (never 0).
    uint32_t Ask(unsigned kinds);
    // True when a re-read that started after the ticket was given has read its kinds.
    bool Covers(uint32_t ticket) const { return ticket != 0 && m_started >= ticket; }
    // The turn of the row with that ticket, which asks for kinds: nothing to wait for when it
    // is covered; otherwise the re-read of every kind asked for so far, to wait for (it counts
    // as started from now on).
    Task<void> Turn(uint32_t ticket, unsigned kinds);
    // A re-read is running.
    bool Running() const { return m_running; }
    // Re-reads started so far.
    uint32_t Started() const { return m_started; }
    // The connection ended: what was asked for is read by the next connect anyway.
    void Forget() { m_pending = 0; }

private:
    Task<void> Run(unsigned kinds);

    Maker m_maker;
    uint32_t m_started = 0;
    unsigned m_pending = 0;
    bool m_running = false;
};

}  // namespace qv
