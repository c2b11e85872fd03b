// The reference pages against the code, so that they cannot drift: every line of
// docs/log-reference.md is written by a log call of the plug-in at the level the page gives,
// every log call with a text of its own is on the page at its level, and every code of
// docs/status-codes.md has the text of the code's table (and the other way round). The log
// calls are read from the sources of plugin/, device/, service/, components/, operators/ and host/.
#include <dirent.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/StatusCodes.h"

namespace qv {
namespace {

// Compares two Markdown pages with the program by reading both as text. Source files are split
// into tokens, and each recognised log call is reduced to a skeleton in which every run-time value
// is one marker character. Rows of the log page become regular expressions whose placeholders
// accept such markers, so matching a skeleton against a pattern answers both directions of the
// comparison. The log tests share one parse, made before the first of them runs and only read
// afterwards. The status page needs no source parsing, as its rows are compared with what
// StatusText returns.
const std::string kSource = ZUDODIVO_SOURCE_DIR;
const char kHole = '\x01';  // a value computed at run time, in a call's text

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- the sources ----

struct SToken {
    enum Kind { kString, kNumber, kWord, kPunct } kind;
    std::string text;  // a string literal decoded
};

// C++ tokens without comments and preprocessor lines; adjacent string literals stay apart.
std::vector<SToken> Tokenize(const std::string& code) {
    // A small scanner rather than a full lexer: each branch consumes at least one character, so
    // the loop ends on any input. Spaces and comments leave lineStart set, which lets an indented
    // # still be taken as a preprocessor line.
    std::vector<SToken> tokens;
    size_t i = 0;
    bool lineStart = true;
    while (i < code.size()) {
        char c = code[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
        } else if (isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (lineStart && c == '#') {
            while (i < code.size() && code[i] != '\n') i += code[i] == '\\' ? 2 : 1;
        } else if (code.compare(i, 2, "//") == 0) {
            while (i < code.size() && code[i] != '\n') ++i;
        } else if (code.compare(i, 2, "/*") == 0) {
            size_t end = code.find("*/", i + 2);
            // An unclosed comment runs to the end of the input; without this case npos + 2 would
            // wrap round and send the scan back to the start.
            i = end == std::string::npos ? code.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            std::string text;
            // The closing quote must be the same character as the opening one, so an apostrophe
            // inside a string does not end it. The escape step takes two characters, which keeps
            // \" from closing the literal.
            for (++i; i < code.size() && code[i] != c; ++i) {
                if (code[i] != '\\') {
                    text += code[i];
                    continue;
                }
                char e = code[++i];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            ++i;
            // Character literals are consumed but give no token: a quoted ',' or '(' would
            // otherwise look like punctuation and upset the argument splitting in ReadSources.
            if (c == '"') tokens.push_back({SToken::kString, text});
            lineStart = false;
        } else if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = i;
            while (i < code.size() && (isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_')) ++i;
            tokens.push_back({SToken::kWord, code.substr(start, i - start)});
            lineStart = false;
        } else if (isdigit(static_cast<unsigned char>(c))) {
            size_t start = i;
            while (i < code.size() && isalnum(static_cast<unsigned char>(code[i]))) ++i;
            tokens.push_back({SToken::kNumber, code.substr(start, i - start)});
            lineStart = false;
        } else {
            tokens.push_back({SToken::kPunct, std::string(1, c)});
            ++i;
            lineStart = false;
        }
    }
    return tokens;
}

// The text an expression writes: its string literals, kHole for everything else (a literal
// made a std::string is still a literal).
std::string Skeleton(const std::vector<SToken>& expression) {
    // Concatenation signs and parentheses add nothing, so the tokens of "Error " + path.c_str() +
    // "!" give "Error ", one hole and "!".
    std::string text;
    for (const SToken& token : expression) {
        if ((token.kind == SToken::kWord && (token.text == "std" || token.text == "string")) ||
            (token.kind == SToken::kPunct && token.text == ":"))
            continue;
        if (token.kind == SToken::kString) {
            text += token.text;
        } else if (token.kind != SToken::kPunct || (token.text != "+" && token.text != "(" && token.text != ")")) {
            // Neighbouring non-literal tokens collapse into a single hole, however long the
            // expression; name, dot and c_str count as one value.
            if (text.empty() || text.back() != kHole) text += kHole;
        }
    }
    return text;
}

// An empty expression is not a string, so a missing argument is never taken for constant text.
bool OnlyStrings(const std::vector<SToken>& expression) {
    for (const SToken& token : expression)
        if (token.kind != SToken::kString) return false;
    return !expression.empty();
}

// A printf format with the arguments that are string literals put in and the other values as
// holes.
std::string FormatSkeleton(const std::string& format, const std::vector<std::vector<SToken>>& arguments) {
    static const std::regex kSpec("%[-+ #0-9.]*(hh|h|ll|l|z)?[sdiuxXcfp]");
    // With the format "%s: %d" and the arguments "abc" and n, the first conversion is replaced by
    // abc and the second by a hole, giving "abc: " and a hole. With no arguments every conversion
    // becomes a hole, which is how ReadSources uses it for plain literals.
    std::string text;
    size_t next = 0, last = 0;
    for (std::sregex_iterator it(format.begin(), format.end(), kSpec), end; it != end; ++it) {
        text += format.substr(last, it->position() - last);
        const std::vector<SToken>* argument = next < arguments.size() ? &arguments[next] : nullptr;
        // Advances for each conversion, whether or not its argument was usable, so that later
        // conversions stay paired with their own arguments.
        ++next;
        if (it->str().back() == 's' && argument && OnlyStrings(*argument))
            text += Skeleton(*argument);
        else
            text += kHole;
        last = it->position() + it->length();
    }
    return text + format.substr(last);
}

struct SLogCall {
    std::string file;
    int level = 0;
    std::string text;  // the skeleton of the line; holes only: the text comes from elsewhere
    // Also true for an empty text. Such a call cannot be compared by itself: MatchesIndirectly
    // uses it only as evidence that its file logs at that level.
    bool Indirect() const { return text.find_first_not_of(kHole) == std::string::npos; }
};

struct SSources {
    std::vector<SLogCall> calls;
    std::map<std::string, std::vector<std::string>> literals;  // per file, with printf holes
};

SSources ReadSources() {
    SSources sources;
    for (const char* folder : {"plugin", "device", "service", "components", "operators", "host"}) {
        DIR* dir = opendir((kSource + "/" + folder).c_str());
        // A folder that cannot be opened is skipped without a message; PageAndSourcesAreRead
        // catches the case where too little was read. Subfolders are not entered.
        if (!dir) continue;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() < 4 || (name.substr(name.size() - 4) != ".cpp" && name.substr(name.size() - 2) != ".h"))
                continue;
            const std::string file = std::string(folder) + "/" + name;
            std::vector<SToken> tokens = Tokenize(ReadFile(kSource + "/" + file));
            for (size_t i = 0; i < tokens.size(); ++i) {
                if (tokens[i].kind == SToken::kString) {
                    std::string literal = tokens[i].text;
                    while (i + 1 < tokens.size() && tokens[i + 1].kind == SToken::kString) literal += tokens[++i].text;
                    sources.literals[file].push_back(FormatSkeleton(literal, {}));
                    continue;
                }
                // Log(LEVEL, format, ...) and LogText(LEVEL, text): not their declarations.
                if (tokens[i].kind != SToken::kWord || (tokens[i].text != "Log" && tokens[i].text != "LogText")) continue;
                // The level must be a number token directly after the parenthesis. A declaration
                // such as Log(int level, ...) has a word there and is passed over, and so is a
                // call whose level is a named constant.
                if (i + 3 >= tokens.size() || tokens[i + 1].text != "(" || tokens[i + 2].kind != SToken::kNumber ||
                    tokens[i + 3].text != ",")
                    continue;
                SLogCall call;
                call.file = file;
                call.level = std::stoi(tokens[i + 2].text);
                // Starts with one empty argument, so front() below is valid even if nothing
                // follows the comma.
                std::vector<std::vector<SToken>> arguments(1);
                int depth = 0;
                size_t j = i + 4;
                for (; j < tokens.size(); ++j) {
                    const std::string& t = tokens[j].text;
                    if (tokens[j].kind == SToken::kPunct && (t == "(" || t == "[" || t == "{")) ++depth;
                    if (tokens[j].kind == SToken::kPunct && (t == ")" || t == "]" || t == "}")) {
                        // The call's own closing parenthesis is the one met at depth 0. Commas
                        // count as separators only at that depth, so f(a, b) stays one argument.
                        if (depth == 0) break;
                        --depth;
                    }
                    if (tokens[j].kind == SToken::kPunct && t == "," && depth == 0) {
                        arguments.emplace_back();
                        continue;
                    }
                    arguments.back().push_back(tokens[j]);
                }
                const std::vector<SToken> first = arguments.front();
                arguments.erase(arguments.begin());
                // Only a Log call with a constant first argument is read as a printf format. In
                // LogText a percent sign is plain text, and a format held in a variable reduces to
                // a hole, which makes the call indirect.
                if (tokens[i].text == "Log" && OnlyStrings(first))
                    call.text = FormatSkeleton(Skeleton(first), arguments);
                else
                    call.text = Skeleton(first);
                sources.calls.push_back(call);
                // Continues after the call, so its literals do not enter sources.literals; that
                // map holds just the strings found outside recognised log calls.
                i = j;
            }
        }
        closedir(dir);
    }
    return sources;
}

// ---- the log reference ----

struct SDocLine {
    std::set<int> levels;
    std::string line;     // as written between backticks
    std::regex pattern;   // the texts it stands for
    // The text before the first placeholder, empty when the line begins with one.
    // MatchesIndirectly compares it with literals that hold only the start of a line.
    std::string firstFragment;
};

// Placeholders of the page: printf conversions, <name> and "...".
const std::regex kPlaceholder("%[-+ #0-9.]*(hh|h|ll|l|z)?[sdiuxXcfp]|<[^>]+>|\\.\\.\\.");

// Turns "Error %s : %d" into the pattern ^Error [\s\S]* : [\s\S]*$ with "Error " as the first
// fragment.
SDocLine MakeDocLine(const std::set<int>& levels, const std::string& line) {
    SDocLine doc;
    doc.levels = levels;
    doc.line = line;
    std::string pattern = "^";
    size_t last = 0;
    bool firstSeen = false;
    auto literal = [&](const std::string& text) {
        if (!firstSeen) {
            doc.firstFragment = last == 0 ? text : "";
            firstSeen = true;
        }
        // Escapes the regex operators, so that brackets, dots and the like in a documented line
        // stand for themselves.
        pattern += std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    for (std::sregex_iterator it(line.begin(), line.end(), kPlaceholder), end; it != end; ++it) {
        if (it->position() > static_cast<long>(last)) literal(line.substr(last, it->position() - last));
        // Accepts any run of characters, even none. [\s\S] is used because a dot does not match a
        // newline in this regex grammar.
        pattern += "[\\s\\S]*";
        last = it->position() + it->length();
        // A line that opens with a placeholder gets here before any literal; setting the flag
        // keeps later text from being stored as the first fragment.
        if (!firstSeen) firstSeen = true;
    }
    if (last < line.size()) literal(line.substr(last));
    doc.pattern = std::regex(pattern + "$");
    return doc;
}

// Starts after the leading bar and drops whatever follows the last one. A bar between backticks
// belongs to the text: "| 25 | `a|b` | x |" has three cells.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    bool code = false;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '`') code = !code;
        if (row[i] == '|' && !code) {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

std::vector<std::string> CodeSpans(const std::string& cell) {
    std::vector<std::string> spans;
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
        size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        spans.push_back(cell.substr(open + 1, close - open - 1));
        // Moves to the closing backtick so that the next search starts behind it; otherwise the
        // text between two spans would be read as a span.
        open = close;
    }
    return spans;
}

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// Each table row: "| LEVEL | `line` ... | meaning |", LEVEL one level or "0 / 50"; in the
// section of the trace lines, "| `line` | meaning |" at level 25.
std::vector<SDocLine> ReadLogReference() {
    std::vector<SDocLine> lines;
    std::istringstream page(ReadFile(kSource + "/docs/log-reference.md"));
    std::string row;
    bool traceSection = false;
    const std::regex levels("^[0-9]+( / [0-9]+)*$");
    while (std::getline(page, row)) {
        // Only a "## " heading switches the section; deeper headings leave it as it is.
        if (row.compare(0, 3, "## ") == 0) traceSection = row.find("Trace lines") != std::string::npos;
        if (row.empty() || row[0] != '|') continue;
        std::vector<std::string> cells = Cells(row);
        if (cells.size() < 2) continue;
        std::set<int> rowLevels;
        std::string lineCell;
        const std::string first = Trim(cells[0]);
        // Header and separator rows do not match here. In the trace section they reach the next
        // branch instead, where a row without backticks adds no line.
        if (std::regex_match(first, levels)) {
            std::istringstream numbers(first);
            std::string word;
            while (numbers >> word)
                if (word != "/") rowLevels.insert(std::stoi(word));
            lineCell = cells[1];
        } else if (traceSection) {
            rowLevels.insert(25);
            lineCell = cells[0];
        } else {
            continue;
        }
        // A cell may quote several lines; each becomes an entry of its own with all the levels of
        // the row.
        for (const std::string& span : CodeSpans(lineCell)) lines.push_back(MakeDocLine(rowLevels, span));
    }
    return lines;
}

// The whole skeleton must match. A hole is an ordinary character to the regex, so it fits a
// placeholder but not documented literal text.
bool Matches(const SDocLine& doc, const SLogCall& call) { return std::regex_match(call.text, doc.pattern); }

// A documented line whose text the code builds elsewhere (a format handed to a helper, a
// line put together before the call): a call at that level with no text of its own in a file
// that holds the line's text.
bool MatchesIndirectly(const SDocLine& doc, int level, const SSources& sources) {
    for (const SLogCall& call : sources.calls) {
        if (call.level != level || !call.Indirect()) continue;
        auto found = sources.literals.find(call.file);
        if (found == sources.literals.end()) continue;
        for (const std::string& literal : found->second) {
            if (std::regex_match(literal, doc.pattern)) return true;
            // Accepts a literal that is the beginning of the documented line, for texts put
            // together piece by piece: "Error " supports a line starting "Error saving". The
            // minimum of four characters keeps very short strings from matching by chance.
            if (!doc.firstFragment.empty() && literal.size() >= 4 && literal.find(kHole) == std::string::npos &&
                doc.firstFragment.compare(0, literal.size(), literal) == 0)
                return true;
        }
    }
    return false;
}

class LogReference : public ::testing::Test {
protected:
    // Runs once for the suite, so the sources are scanned a single time for all its tests.
    static void SetUpTestSuite() {
        s_sources = ReadSources();
        s_lines = ReadLogReference();
    }
    static SSources s_sources;
    static std::vector<SDocLine> s_lines;
};

SSources LogReference::s_sources;
std::vector<SDocLine> LogReference::s_lines;

// The reader of the page and of the sources find what they must: a failure here means the
// test no longer reads them, not that they drifted.
TEST_F(LogReference, PageAndSourcesAreRead) {
    EXPECT_GT(s_lines.size(), 40u);
    EXPECT_GT(s_sources.calls.size(), 40u);
    bool sawFormatted = false;
    for (const SLogCall& call : s_sources.calls)
        sawFormatted = sawFormatted || call.text == std::string("Error saving config file ") + kHole + " : " + kHole;
    EXPECT_TRUE(sawFormatted);
}

TEST_F(LogReference, EveryDocumentedLineIsLoggedAtItsLevel) {
    for (const SDocLine& doc : s_lines) {
        // Each level of a row is checked separately: for "0 / 50" a call at level 0 does not
        // excuse a missing one at 50.
        for (int level : doc.levels) {
            bool found = MatchesIndirectly(doc, level, s_sources);
            for (const SLogCall& call : s_sources.calls) found = found || (call.level == level && Matches(doc, call));
            EXPECT_TRUE(found) << "docs/log-reference.md: `" << doc.line << "` at level " << level
                               << " is not logged by the code at that level";
        }
    }
}

TEST_F(LogReference, EveryLogCallWithATextOfItsOwnIsDocumentedAtItsLevel) {
    for (const SLogCall& call : s_sources.calls) {
        // These have no text to look up on the page; they are used from the other direction, by
        // MatchesIndirectly.
        if (call.Indirect()) continue;
        bool found = false;
        for (const SDocLine& doc : s_lines) found = found || (doc.levels.count(call.level) && Matches(doc, call));
        // The marker is a control character, so it is replaced to keep the failure message
        // readable.
        std::string shown = std::regex_replace(call.text, std::regex(std::string(1, kHole)), "<value>");
        EXPECT_TRUE(found) << call.file << ": the level-" << call.level << " line \"" << shown
                           << "\" is not in docs/log-reference.md at that level";
    }
}

// ---- the status codes ----

TEST(StatusCodesPage, EveryCodeHasTheTextOfTheCodeTableAndEveryCodeIsListed) {
    std::istringstream page(ReadFile(kSource + "/docs/status-codes.md"));
    std::string row;
    std::set<int> listed;
    bool otherRow = false;
    const std::regex codeRow(R"re(^\| (-?[0-9]+) \| "([^"]*)" \|.*)re");
    const std::regex otherCodes(R"re(^\| any other \(([^)]*)\) \| "([^"]*)" \|.*)re");
    while (std::getline(page, row)) {
        // The first such heading may precede the table, so reading stops only at one that comes
        // after some code has been listed.
        if (row.compare(0, 3, "## ") == 0 && !listed.empty()) break;  // the component states follow
        std::smatch match;
        if (std::regex_match(row, match, codeRow)) {
            int code = std::stoi(match[1]);
            EXPECT_TRUE(listed.insert(code).second) << "code " << code << " listed twice";
            EXPECT_EQ(match[2].str(), StatusText(code)) << "code " << code;
        } else if (std::regex_match(row, match, otherCodes)) {
            otherRow = true;
            // The text for -1000 serves throughout this test as the text of a code without an
            // entry of its own.
            EXPECT_EQ(match[2].str(), StatusText(-1000));
            std::istringstream examples(match[1].str());
            std::string example;
            while (std::getline(examples, example, ',')) {
                example = Trim(example);
                // The ellipsis ends the examples in prose and is not a number; std::stoi would
                // throw on it.
                if (example == "...") continue;
                EXPECT_EQ(std::string(StatusText(std::stoi(example))), StatusText(-1000)) << example;
            }
        }
    }
    EXPECT_GT(listed.size(), 10u) << "the table was not read";
    EXPECT_TRUE(otherRow) << "no row for the other codes";
    // The reverse direction: a code in this range whose text differs from the general one has its
    // own entry and must be on the page.
    for (int code = -200; code <= 200; ++code) {
        if (std::string(StatusText(code)) != StatusText(-1000)) {
            EXPECT_EQ(listed.count(code), 1u) << "code " << code << " (\"" << StatusText(code) << "\") is not listed";
        }
    }
}

}  // namespace
}  // namespace qv
