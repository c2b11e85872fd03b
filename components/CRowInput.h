// One event or state row as a device hands it to its components, with what a component needs
// beside the row and must not read itself: the time now, the trace switch, and the reading of
// the row's event time. Thread: service thread.
#pragma once

#include "service/ServiceReplies.h"

namespace qv {

// What a component's documents need from its device: the time now (for a document without a
// time of its own, and its parts that are 0) and whether trace lines are wanted.
struct SReportContext {
    SEventTime now;
    bool trace = false;
};

class CRowInput {
public:
    // How the device reads a row's event time (GetEventTime).
    typedef SEventTime (*TimeReader)(const DataRow& row);

    // readTime null: no row has a time of its own, every one is timed now. namesRead: the
    // component lists were read after the row came (a re-read it asked for), so the names
    // the components have are newer than a name the row carries.
    CRowInput(const DataRow& row, const SReportContext& context, TimeReader readTime, bool namesRead = false)
        : m_row(row), m_context(context), m_readTime(readTime), m_namesRead(namesRead) {}

    const DataRow& Row() const { return m_row; }
    const SReportContext& Context() const { return m_context; }
    // A rename row then changes no name: an older one would take the list's back.
    bool NamesRead() const { return m_namesRead; }
    // The row's event time, read at the first call only (reading it costs a mktime call, and
    // most rows need none); now when the reader fails.
    SEventTime Time() const;

private:
    const DataRow& m_row;
    SReportContext m_context;
    TimeReader m_readTime;
    bool m_namesRead;
    mutable bool m_timeRead = false;
    mutable SEventTime m_time;
};

}  // namespace qv
