// The harness's streams: documents split from standard input the moment their root element
// closes, and output lines that reach the file descriptor only whole, from any thread.
#if defined(__i386__)

#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CDocumentReader.h"
#include "CLineBuffer.h"
#include "CRootTracker.h"

namespace qv {
namespace e2e {
namespace {

using harness::CDocumentReader;
using harness::CLineBuffer;
using harness::CRootTracker;
using harness::SDocument;

// Flattens a document into one string, so a failed comparison shows kind, id and text together.
// Only actions show an id, and in decimal: "@action 0x10" gives "action 16 " before the text. The
// text follows unaltered, line ends included.
std::string Describe(const SDocument& d) {
    return (d.kind == SDocument::kConfig ? "config " : "action " + std::to_string(d.messageId) + " ") + d.text;
}

std::vector<std::string> Split(const std::string& input) {
    std::istringstream in(input);
    std::vector<std::string> out;
    // The callback appends while ReadStream runs, so the list is complete when the call returns,
    // including a document that only the end of input releases.
    CDocumentReader::ReadStream(in, [&](const SDocument& d) { out.push_back(Describe(d)); });
    return out;
}

// In the expected texts a marker's line end belongs to the marker, but the line end after a closed
// root opens the next document: after "@action 7\n<a/>" the second text is "\n<b>\n</b>", with the
// same id. Whitespace left at the end yields no document.
TEST(DocumentStream, SplitsAtMarkersAndWhereTheRootCloses) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"text before a marker is configuration", "<a/>\n", {"config <a/>"}},
        {"markers with ids", "@config\n<a>x</a>\n@action 0x10\n<b/>\n@action\n<c/>",
         {"config <a>x</a>", "action 16 <b/>", "action 0 <c/>"}},
        {"two documents after one marker", "@action 7\n<a/>\n<b>\n</b>\n", {"action 7 <a/>", "action 7 \n<b>\n</b>"}},
        {"a document without a final newline", "@config\n<a><b/></a>", {"config <a><b/></a>"}},
        {"declaration, comment, instruction and doctype before the root",
         "<?xml version=\"1.0\"?>\n<!-- <x> --><?pi <y>?><!DOCTYPE a [<!ELEMENT a ANY>]>\n<a/>",
         {"config <?xml version=\"1.0\"?>\n<!-- <x> --><?pi <y>?><!DOCTYPE a [<!ELEMENT a ANY>]>\n<a/>"}},
        {"markup inside values, comments and CDATA does not close the root",
         "<a v=\"/>\" w='</a>'><!-- </a> --><![CDATA[</a>]]></a>",
         {"config <a v=\"/>\" w='</a>'><!-- </a> --><![CDATA[</a>]]></a>"}},
        {"nested elements of the same name", "<a><a></a><a/></a>", {"config <a><a></a><a/></a>"}},
        {"an unclosed document goes at the next marker", "<a><b>\n@action 1\n<c/>\n", {"config <a><b>\n", "action 1 <c/>"}},
        {"an unclosed document goes at the end of input", "@action 2\n<a>", {"action 2 <a>"}},
        {"a line starting with @ that is no marker is text", "<a>\n@actionx\n</a>\n", {"config <a>\n@actionx\n</a>"}},
        {"blank documents are skipped", "@config\n\n  \n@action 3\n<a/>\n\n", {"action 3 <a/>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.input), c.expected) << c.name;
}

// A stream that records how much of its text had been read when each document was handed
// over: a document must go before the reader asks for anything beyond its root's end.
class CountingBuffer : public std::streambuf {
public:
    explicit CountingBuffer(const std::string& text) : m_text(text) {}
    // The index of the next character not yet taken, which is also the number of characters taken
    // through uflow.
    size_t Consumed() const { return m_next; }

protected:
    // Puts the character at m_next into a get area of one character and leaves m_next alone.
    // Looking is therefore not counted; uflow does the counting.
    int_type underflow() override {
        if (m_next >= m_text.size()) return traits_type::eof();
        m_one = m_text[m_next];
        setg(&m_one, &m_one, &m_one + 1);
        // to_int_type goes through unsigned char, which keeps a byte of 0xFF distinct from eof.
        return traits_type::to_int_type(m_one);
    }
    // Takes one character. Emptying the get area sends the next read back here, so the count moves
    // one character at a time and no read-ahead is hidden in a buffer. At the end m_next stays put
    // and never exceeds the text's size.
    int_type uflow() override {
        int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++m_next;
            setg(nullptr, nullptr, nullptr);
        }
        return c;
    }

private:
    std::string m_text;
    size_t m_next = 0;
    char m_one = 0;
};

TEST(DocumentStream, EachDocumentIsHandedOverBeforeAnythingAfterItIsRead) {
    const std::string first = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"/></Orlin>";
    const std::string text = "@config\n" + first + "\n@action 5\n<Orlin/>";
    CountingBuffer buffer(text);
    std::istream in(&buffer);
    std::vector<size_t> consumedAt;
    CDocumentReader::ReadStream(in, [&](const SDocument&) { consumedAt.push_back(buffer.Consumed()); });
    ASSERT_EQ(consumedAt.size(), 2u);
    // "@config\n" is 8 characters and the first document 54, so the count must be 62. A reader
    // that took the whole line before handing over would show 63.
    EXPECT_EQ(consumedAt[0], std::string("@config\n").size() + first.size());
    EXPECT_EQ(consumedAt[1], text.size());
}

// Push returns true on the character that ends the root. For "<a></a>" the '>' at index 2 must
// give false and the one at index 6 true.
TEST(RootTracker, ClosesOnlyAtTheRootsEnd) {
    struct Case {
        const char* text;
        int closesAt;  // index of the closing '>', -1 for never
    } cases[] = {
        {"<a/>", 3},
        {"<a />", 4},
        {"<a b='1'/>", 9},
        {"<a></a>", 6},
        {"</a><a/>", 7},            // a stray end tag before the root changes nothing
        {"<a><b/>", -1},
        {"<!-- <a/> -->", -1},
        {"<!--->--><a/>", 12},
        {"<a v=\"x\"", -1},
        {"<?x?><a/>", 8},
    };
    for (const Case& c : cases) {
        // Push carries its state from character to character, so each case needs a new tracker.
        CRootTracker tracker;
        int closed = -1;
        std::string text = c.text;
        for (size_t i = 0; i < text.size() && closed < 0; ++i)
            if (tracker.Push(text[i])) closed = static_cast<int>(i);
        EXPECT_EQ(closed, c.closesAt) << c.text;
    }
}

class LinePipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(m_fds), 0);
        // The write end stays open during the tests, so a blocking read on an empty pipe would
        // wait forever; with O_NONBLOCK it returns -1.
        ASSERT_EQ(fcntl(m_fds[0], F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override {
        close(m_fds[0]);
        if (m_fds[1] >= 0) close(m_fds[1]);
    }
    // What the pipe holds now (it never blocks).
    std::string Available() {
        std::string out;
        char buffer[4096];
        // Each call drains the pipe, so a later call returns only what was written since. Reading
        // ends at -1 when the pipe is empty, or at 0 once its write end is closed.
        ssize_t got;
        while ((got = read(m_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
        return out;
    }
    int m_fds[2] = {-1, -1};
};

TEST_F(LinePipe, OnlyCompleteLinesReachTheDescriptor) {
    {
        // The inner block destroys the buffer before the last check. The stream is declared after
        // the buffer it writes to, so it goes first.
        CLineBuffer buffer(m_fds[1]);
        std::ostream out(&buffer);
        out << "harness: configuration from " << "stdin" << " -> " << std::flush;
        // An explicit flush does not release a line that has no line end yet.
        EXPECT_EQ(Available(), "");
        out << 0 << std::endl;
        EXPECT_EQ(Available(), "harness: configuration from stdin -> 0\n");
        out << "two\nlines\npart" << std::flush;
        EXPECT_EQ(Available(), "two\nlines\n");
        out << "ial";
    }
    EXPECT_EQ(Available(), "partial");  // the rest goes when the buffer ends
}

TEST_F(LinePipe, LinesFromThreadsOnTwoBuffersStayWhole) {
    // Two streams on one descriptor, as stdout and stderr are when both go to one pipe; each
    // line is put together from several pieces.
    const int kLines = 300;  // about 15 KB: the pipe holds it all until the writers are done
    // Each thread has its own stream and CLineBuffer and shares nothing but the descriptor, so
    // whole lines must come from CLineBuffer and not from a lock in the test.
    auto writer = [&](const char* who) {
        CLineBuffer buffer(m_fds[1]);
        std::ostream out(&buffer);
        for (int i = 0; i < kLines; ++i) out << who << " line " << i << " of " << kLines << std::endl;
    };
    std::thread a(writer, "first"), b(writer, "second");
    a.join();
    b.join();
    std::istringstream lines(Available());
    std::string line;
    int count[2] = {0, 0};
    while (std::getline(lines, line)) {
        // The prefix names the writer; a line torn at its start matches neither and gives -1,
        // which must not reach the count array.
        int which = line.compare(0, 6, "first ") == 0 ? 0 : line.compare(0, 7, "second ") == 0 ? 1 : -1;
        ASSERT_GE(which, 0) << line;
        EXPECT_EQ(line, std::string(which ? "second" : "first") + " line " + std::to_string(count[which]) + " of " +
                            std::to_string(kLines));
        ++count[which];
    }
    EXPECT_EQ(count[0], kLines);
    EXPECT_EQ(count[1], kLines);
}

}  // namespace
}  // namespace e2e
}  // namespace qv

#endif  // __i386__
