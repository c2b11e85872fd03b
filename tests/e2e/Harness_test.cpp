// The library's exported symbols, and the harness program's command line: clear errors with a
// non-zero exit, JSON output that parses, documents fed from standard input.
#if defined(__i386__)

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "LoadedLibraryFixture.h"
#include "support/CommandRun.h"

namespace qv {
namespace e2e {
namespace {

using test::RunCommand;
using test::SCommandRun;
using test::ShellQuote;

// Reads one flat JSON object of string and integer values; false when it is not one.
bool ParseFlatJson(const std::string& line, std::map<std::string, std::string>& out) {
    // One cursor serves the whole parse: both lambdas capture i by reference and move it forward,
    // and there is no backtracking. A false return can leave out partly filled.
    size_t i = 0;
    auto skip = [&] { while (i < line.size() && line[i] == ' ') ++i; };
    // Expects i on the opening quote and leaves it just past the closing one, with the decoded
    // characters appended to value.
    auto string = [&](std::string& value) {
        if (i >= line.size() || line[i] != '"') return false;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            char c = line[i];
            // JSON allows no raw control characters inside a string. The cast matters where char
            // is signed: a UTF-8 byte of 0x80 or more would be negative and be refused as well.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash must have a character after it; this also keeps line[i] below within the
            // line.
            if (++i >= line.size()) return false;
            switch (line[i]) {
            case '"': case '\\': case '/': value += line[i]; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case 'u':
                if (i + 4 >= line.size()) return false;
                value += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                // Leaves i on the last hex digit, and the loop's own step then moves past the
                // escape.
                i += 4;
                break;
            default: return false;
            }
        }
        // The loop also stops at the end of the line, which means the closing quote never came.
        if (i >= line.size()) return false;
        ++i;
        return true;
    };
    skip();
    if (i >= line.size() || line[i++] != '{') return false;
    for (;;) {
        skip();
        std::string key, value;
        if (!string(key)) return false;
        skip();
        if (i >= line.size() || line[i++] != ':') return false;
        skip();
        // Integers are stored as their text, so a level of 25 is compared with "25" by the tests.
        if (i < line.size() && line[i] == '"') {
            if (!string(value)) return false;
        } else {
            size_t start = i;
            if (i < line.size() && line[i] == '-') ++i;
            while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
            // Nothing was taken, so the value is neither a string nor an integer. A nested object,
            // an array or a word such as true ends here.
            if (i == start) return false;
            value = line.substr(start, i - start);
        }
        // A repeated key keeps its last value.
        out[key] = value;
        skip();
        // After a comma the loop demands another key, so a trailing comma as in {"a":1,} is
        // refused.
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        // Only spaces may follow the closing brace, so two objects run together on one line do not
        // pass.
        if (i < line.size() && line[i] == '}') return line.find_first_not_of(' ', i + 1) == std::string::npos;
        return false;
    }
}

TEST(ExportedSymbols, AreExactlyTheEightEntryPoints) {
    // nm lists the dynamic symbols the library itself defines, one per line as address, type
    // letter and name, which the loop below reads as three words.
    SCommandRun run = RunCommand("nm -D --defined-only " + ShellQuote(ZUDODIVO_LIBRARY));
    ASSERT_EQ(run.status, 0) << run.output;
    std::set<std::string> names;
    std::istringstream lines(run.output);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        // T is a global symbol in the code section; exported data or a weak symbol has another
        // letter.
        EXPECT_EQ(type, "T") << name;
        names.insert(name);
    }
    // Comparing whole sets catches an extra export as well as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"Close", "IOCTL", "Load", "Open", "Read", "Seek", "Unload", "Write"}));
}

// The harness runs as a separate program, started by a shell command. The base fixture supplies
// the temporary working directory, where relative names such as input.txt and harness.out end up.
class HarnessCli : public LoadedLibraryFixture {
protected:
    std::string Harness() const { return ShellQuote(ZUDODIVO_HARNESS); }
    // The leading space lets the option be appended straight after Harness().
    std::string Library() const { return " --library " + ShellQuote(ZUDODIVO_LIBRARY); }
};

TEST_F(HarnessCli, SetupErrorsAreClearAndFail) {
    Dl_info info;
    // dladdr finds the file that contains fopen, so the test needs no fixed path for the C
    // library. It returns 0 on failure.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&fopen), &info), 0);
    const std::string noEntryPoints = info.dli_fname;  // the C library: loads, exports no Load
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    } cases[] = {
        {"no library option", "", "where this harness looks for it (built for the plug-in directory"},
        {"missing library", " --library /nonexistent/libzudodivo.so", "cannot load library /nonexistent/libzudodivo.so"},
        {"missing export", " --library " + ShellQuote(noEntryPoints), "does not export the entry point Load"},
        {"missing configuration file", Library() + " --config /nonexistent/config.xml",
         "cannot read document file /nonexistent/config.xml"},
        {"missing action file", Library() + " --action missing-action.xml", "cannot read document file missing-action.xml"},
        {"unknown option", Library() + " --bogus", "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCommandRun run = RunCommand(Harness() + c.arguments + " --seconds 0");
        // Status 2 is for setup errors. The other tests here expect 1 when the awaited text does
        // not come and 0 when it does.
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    }
}

TEST_F(HarnessCli, JsonLinesParseAndCarryTheMessages) {
    SCommandRun run = RunCommand(Harness() + Library() + " --json --until-text '<Modules>' --seconds 10");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    std::vector<std::map<std::string, std::string>> objects;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> object;
        ASSERT_TRUE(ParseFlatJson(line, object)) << line;
        // A map holds a key at most once, so a count of 1 simply means the key is present.
        for (const char* key : {"t", "kind", "level", "category", "text"}) EXPECT_EQ(object.count(key), 1u) << line;
        objects.push_back(object);
    }
    // objects[0] is read below, so an empty list has to stop the test here.
    ASSERT_GE(objects.size(), 2u);
    EXPECT_EQ(objects[0]["kind"], "log");
    EXPECT_EQ(objects[0]["level"], "25");
    EXPECT_EQ(objects[0]["text"].compare(0, 8, "libcurl "), 0);
    bool described = false;
    // The document may stand anywhere among the lines, so the result is gathered over all of them.
    // The loop variable is not const because operator[] inserts an empty value for a missing key.
    for (auto& object : objects)
        described |= object["kind"] == "doc" && object["category"] == "256" &&
                     object["text"].find("<Module Name=\"zudodivo\" ID=\"4849664\"") != std::string::npos;
    EXPECT_TRUE(described) << run.output;
}

TEST_F(HarnessCli, AwaitedTextThatNeverComesFails) {
    SCommandRun run = RunCommand(Harness() + Library() + " --until-text 'no such text' --seconds 0.2");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("awaited text did not arrive"), std::string::npos) << run.output;
}

// Documents from standard input reach the plug-in; printed passwords are masked.
TEST_F(HarnessCli, StdinDocumentsAreFedAndPasswordsMasked) {
    WriteFile("input.txt",
              "@config\n<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">"
              "<Device Number=\"3\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"1\" username=\"u\" "
              "password=\"secret-pw\"/></AccessDevices></Orlin>\n"
              "@action 0x00010000\n<Orlin><AccessDevices ID=\"4849664\"/></Orlin>\n");
    // The single quotes keep the double quotes of the awaited text intact through the shell.
    SCommandRun run = RunCommand(Harness() + Library() + " --workdir work --stdin --until-text 'Number=\"3\"' < input.txt");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("configuration from stdin -> 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("action from stdin -> 0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("document 4 (status)"), std::string::npos) << run.output;
    // The whole captured output is searched, so one unmasked copy in any kind of line fails the
    // test.
    EXPECT_EQ(run.output.find("secret-pw"), std::string::npos) << run.output;
}

// A script feeds a document, waits for the harness to answer it, and only then feeds the
// next: each document goes to the plug-in as soon as its root element closes, without
// waiting for a following marker or the end of input (the first has no newline either).
TEST_F(HarnessCli, StdinDocumentIsFedBeforeTheNextOneArrives) {
    // "\\n" reaches printf as an escape, while "\n" ends a line of the script. The loop gives up
    // after about 1000 sleeps of 0.01 s, some 10 seconds, and writes script.log only then. The
    // second document is sent in either case, so the harness is not left waiting on its input.
    WriteFile("feed.sh",
              "printf '@config\\n<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">"
              "<Device Number=\"3\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"1\"/></AccessDevices></Orlin>'\n"
              "i=0\n"
              "until grep -q 'configuration from stdin -> 0' harness.out; do\n"
              "  i=$((i + 1))\n"
              "  if [ $i -gt 1000 ]; then echo 'no answer to the first document' > script.log; break; fi\n"
              "  sleep 0.01\n"  // polling the harness's output for the answer
              "done\n"
              "printf '\\n@action 0x00010000\\n<Orlin><AccessDevices ID=\"4849664\"/></Orlin>\\n'\n");
    // The script polls the file that the harness's output is redirected to; while the file does
    // not exist, grep fails and the loop goes on. A pipeline's status is that of its last command,
    // so $? belongs to the harness.
    SCommandRun run = RunCommand("sh feed.sh | " + Harness() + Library() +
                                 " --workdir work --stdin --until-text 'Number=\"3\"' > harness.out 2>&1; "
                                 "echo status $?; cat harness.out; cat script.log 2>/dev/null");
    // The status is looked up in the text because run.status comes from the final cat, which fails
    // when script.log was never written.
    EXPECT_NE(run.output.find("status 0"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("no answer to the first document"), std::string::npos) << run.output;
    size_t config = run.output.find("harness: configuration from stdin -> 0");
    size_t action = run.output.find("harness: action from stdin -> 0");
    // npos is the largest size_t, so a missing line could otherwise satisfy or confuse the order
    // check below.
    ASSERT_NE(config, std::string::npos) << run.output;
    ASSERT_NE(action, std::string::npos) << run.output;
    EXPECT_LT(config, action);
}

// Status lines on standard error and the plug-in's lines on standard output, both into one
// pipe, while the plug-in's thread prints a trace line for every document the main thread
// feeds and reports: every line arrives whole.
TEST_F(HarnessCli, LinesOfBothStreamsNeverTear) {
    const int kActions = 200;
    // The saved configuration turns the trace lines on at the first tick; the actions follow
    // once it has.
    ASSERT_EQ(mkdir("work", 0700), 0);
    WriteFile("work/zudodivo.xml",
              "<?xml version=\"1.0\"?>\n<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\" TraceLevel=\"25\"/></Orlin>\n");
    std::string actions;
    // The markers run from m0 to m199. The run waits for the last one, by which time the harness
    // has been given all the earlier actions.
    for (int i = 0; i < kActions; ++i)
        actions += "@action 0x00010000\n<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"9\" Marker=\"m" +
                   std::to_string(i) + "\"/></AccessDevices></Orlin>\n";
    WriteFile("actions.txt", actions);
    // Actions sent before tracing is on would leave no trace line and make the final count too
    // low, so the script first waits for a config trace line, for about 10 seconds at most.
    WriteFile("feed.sh",
              "i=0\n"
              "until grep -q 'name=config,dir=in' harness.out; do\n"
              "  i=$((i + 1)); [ $i -gt 1000 ] && break\n"
              "  sleep 0.01\n"  // polling the harness's output for the trace line
              "done\n"
              "cat actions.txt\n");
    // The status is saved before cat and returned by exit, so run.status is that of the harness.
    SCommandRun run = RunCommand("sh feed.sh | " + Harness() + Library() + " --workdir work --stdin --until-text 'Marker=\"m" +
                                 std::to_string(kActions - 1) + "\"' > harness.out 2>&1; status=$?; cat harness.out; exit $status");
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    int fed = 0, traced = 0;
    while (std::getline(lines, line)) {
        if (line.compare(0, 9, "harness: ") == 0) {
            // The two feed reports are compared as whole lines, so one with a piece missing or
            // another line's text attached is not recognised.
            bool known = line == "harness: configuration from stdin -> 0" || line == "harness: action from stdin -> 0" ||
                         line.compare(0, 21, "harness: Load reply: ") == 0;
            EXPECT_TRUE(known) << line;
            fed += line == "harness: action from stdin -> 0";
            continue;
        }
        // a line of the readable view: a time stamp, or the indented detail of a document
        bool view = (line.size() > 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') ||
                    line.compare(0, 4, "    ") == 0;
        // In "[   2.500] document" the time fills indexes 1 to 8, which puts ']' at 9 and the
        // space at 10.
        EXPECT_TRUE(view) << line;
        // A status line glued to the end of a view line would pass the check of the line's start,
        // so the rest is searched too.
        EXPECT_EQ(line.find("harness:"), std::string::npos) << line;
        traced += line.find("name=status,dir=in") != std::string::npos;
    }
    // One report and one trace line are due per action; a line lost or merged into another leaves
    // its count below 200.
    EXPECT_EQ(fed, kActions);
    EXPECT_EQ(traced, kActions);
}

}  // namespace
}  // namespace e2e
}  // namespace qv

#endif  // __i386__
