// The option tables: the parser they drive, and the usage, --help and the
// manual page (docs/capsel-sfx.1) held to them, both ways, so that no option
// is parsed without being described or described without being parsed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/capsel-sfx/cmd/commands.h"
#include "tools/capsel-sfx/cmd/option_table.h"

namespace {

// The options a table describes, by their names ("--quiet -q"), each with its
// argument ("" for none); operands by their name ("DIR").
using Described = std::map<std::string, std::string>;

// The set orders the names, so a table and the page that write the same names in different orders
// get the same key. For example, {"-q", "--quiet"} gives "--quiet -q", because '-' sorts before
// 'q'.
std::string NamesKey(std::set<std::string> names) {
    std::string key;
    for (const std::string& n : names)
        key += (key.empty() ? "" : " ") + n;
    return key;
}

// Notes are dropped. An operand counts only when it has help, keyed by its argHelp ("DIR") with no
// argument. An option is keyed by its joined names, with its argHelp as the argument or "" when it
// takes none.
Described FromTable(const std::vector<Option>& table) {
    Described d;
    for (const Option& o : table) {
        if (o.kind == OptionKind::Note) continue;
        if (o.kind == OptionKind::Operand) {
            if (o.help) d[o.argHelp] = "";
            continue;
        }
        std::set<std::string> names;
        if (o.shortName) names.insert(std::string("-") + o.shortName);
        if (o.longName) names.insert(std::string("--") + o.longName);
        d[NamesKey(names)] = o.argHelp ? o.argHelp : "";
    }
    return d;
}

// When the page cannot be opened, the text is empty and no section is found.
std::string ManPage() {
    std::ifstream in(CAPSEL_SOURCE_DIR "/docs/capsel-sfx.1");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A request line's text as the page shows it: the font macro dropped, its
// arguments joined as the alternating-font macros join them, the escapes for
// '-' and '"' undone.
std::string Shown(const std::string& line) {
    // Reading starts at the first space, which drops the macro name; a line without a space gives
    // "". Arguments are joined with nothing between them, so `.BI \-\-out " OUT"` becomes "\-\-out
    // OUT" and then "--out OUT".
    std::string out;
    size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            i++;
        if (i >= line.size()) break;
        // A quoted argument keeps its inner spaces without the quotes; a quote that is never
        // closed runs to the end of the line.
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) end = line.size();
            out += line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t end = line.find(' ', i);
            if (end == std::string::npos) end = line.size();
            out += line.substr(i, end - i);
            i = end;
        }
    }
    // The raw strings match a backslash followed by '-', and the "\(dq" escape.
    out = std::regex_replace(out, std::regex(R"(\\-)"), "-");
    return std::regex_replace(out, std::regex(R"(\\\(dq)"), "\"");
}

// The tags of the .TP paragraphs in each ".SS" section of OPTIONS.
std::map<std::string, Described> ManOptions() {
    // Each .SH line switches the OPTIONS state on or off, so only tags under OPTIONS are
    // collected. The line after a .TP is its tag.
    std::map<std::string, Described> sections;
    std::istringstream page(ManPage());
    std::string line, section;
    bool options = false, tag = false;
    const std::regex option(
        R"(^((?:--?[a-zA-Z][a-z0-9-]*)(?:, --?[a-zA-Z][a-z0-9-]*)*)(?: (.*))?$)");
    while (std::getline(page, line)) {
        if (line.rfind(".SH ", 0) == 0) options = line == ".SH OPTIONS";
        if (!options) continue;
        if (line.rfind(".SS ", 0) == 0) {
            section = line.substr(4);
            section.erase(std::remove(section.begin(), section.end(), '"'), section.end());
            // The section is created even before it has a tag, so an empty section still has to
            // match a table or be reported.
            sections[section];
        } else if (line == ".TP") {
            tag = true;
        } else if (tag) {
            tag = false;
            std::string shown = Shown(line);
            std::smatch m;
            if (std::regex_match(shown, m, option)) {
                std::set<std::string> names;
                std::string list = m[1];
                for (size_t start = 0; start < list.size();) {
                    size_t end = list.find(", ", start);
                    if (end == std::string::npos) end = list.size();
                    names.insert(list.substr(start, end - start));
                    // Stepping over ", " puts start past the end after the last name, which ends
                    // the loop.
                    start = end + 2;
                }
                // When there is no argument, m[2] did not take part in the match and yields "".
                sections[section][NamesKey(names)] = m[2];
            } else {
                // A tag that names no option, such as an operand "DIR", is kept whole with an
                // empty argument, the form FromTable gives operands.
                sections[section][shown] = "";
            }
        }
    }
    return sections;
}

// One line per entry in key order, so a mismatch shows in the failure as differing lines.
std::string Listed(const Described& d) {
    std::string text;
    for (const auto& [names, arg] : d)
        text += "  " + names + (arg.empty() ? "" : " " + arg) + "\n";
    return text;
}

TEST(OptionTables, TheManPageDescribesEveryOptionOfEveryTableAndNoOther) {
    std::map<std::string, Described> page = ManOptions();
    bool help = false, version = false;
    std::map<std::string, Described> tables = {
        {"Global options", FromTable(ToolOptions(&help, &version))}};
    for (const CommandEntry* c : ToolCommands())
        tables[std::string(c->name) + " options"] = FromTable(c->make()->Options());
    for (const auto& [section, described] : tables) {
        SCOPED_TRACE(section);
        // ASSERT ends the test at the first missing section.
        ASSERT_TRUE(page.count(section)) << "docs/capsel-sfx.1 has no section " << section;
        EXPECT_EQ(Listed(page[section]), Listed(described))
            << "docs/capsel-sfx.1 (first) and the option table (second) differ";
    }
    // The reverse check catches a page section for which no table exists.
    for (const auto& [section, described] : page)
        EXPECT_TRUE(tables.count(section)) << "docs/capsel-sfx.1: " << section << " is no table";
}

// The README's table of build options names every option of build's table
// and no other (each cell's `--name ARG` by its name, an operand as `DIR`).
TEST(OptionTables, TheReadmeListsEveryBuildOption) {
    std::ifstream in(CAPSEL_SOURCE_DIR "/README.md");
    std::string line;
    // Skips to the sentence that introduces the table, then to its first row.
    while (std::getline(in, line) && line.find("The build options:") == std::string::npos) {
    }
    std::set<std::string> listed;
    const std::regex cellName("`(--?[a-z][a-z0-9-]*|[A-Z]+)[ `]");
    while (std::getline(in, line) && line.rfind("|", 0) != 0) {
    }
    for (; in && line.rfind("|", 0) == 0; std::getline(in, line)) {
        // Only the first cell counts: the text between the leading '|' and the next one. Header
        // and separator rows take part but yield names only from backquoted text.
        std::string first = line.substr(1, line.find('|', 1) - 1);
        // Each backquoted name followed by a space or a backquote counts, so "`--out OUT`" gives
        // "--out" and "`DIR`" gives "DIR".
        for (std::sregex_iterator m(first.begin(), first.end(), cellName), end; m != end; ++m)
            listed.insert((*m)[1]);
    }
    std::set<std::string> table;
    for (const Option& o : kBuildCommand.make()->Options()) {
        // Unlike FromTable, this counts an operand whether it has help or not.
        if (o.kind == OptionKind::Operand) table.insert(o.argHelp);
        if (o.shortName) table.insert(std::string("-") + o.shortName);
        if (o.longName) table.insert(std::string("--") + o.longName);
    }
    EXPECT_EQ(listed, table) << "README.md's build options (first) and build's table differ";
}

// The synopsis names only options of the command it shows.
TEST(OptionTables, TheManPageSynopsisNamesOnlyTheCommandsOptions) {
    std::istringstream page(ManPage());
    std::string line, command;
    bool synopsis = false;
    // A name must follow the line start, a space, '(', '[' or '|'. This keeps the hyphen inside
    // "capsel-sfx" from being read as an option.
    const std::regex optionName(R"((?:^|[ (\[|])(--?[a-zA-Z][a-z0-9-]*))");
    while (std::getline(page, line)) {
        if (line.rfind(".SH ", 0) == 0) synopsis = line == ".SH SYNOPSIS";
        if (!synopsis) continue;
        if (line.rfind(".SY ", 0) == 0) {
            // For example, `.SY "capsel-sfx build"` gives "capsel-sfx build"; the .SY line itself
            // is not searched for options.
            command = Shown(line);
            continue;
        }
        std::vector<Option> table;
        bool help = false, version = false;
        // The table is rebuilt for each line. A command that matches neither branch leaves it
        // empty, so any option its synopsis names fails.
        if (command == "capsel-sfx") table = ToolOptions(&help, &version);
        for (const CommandEntry* c : ToolCommands())
            if (command == std::string("capsel-sfx ") + c->name) table = c->make()->Options();
        std::string shown = Shown(line);
        for (std::sregex_iterator m(shown.begin(), shown.end(), optionName), end; m != end; ++m) {
            std::string name = (*m)[1];
            bool known = false;
            for (const Option& o : table)
                known = known || o.Is(name.c_str());
            EXPECT_TRUE(known) << command << ": the synopsis names " << name;
        }
    }
}

// Every option of a table is in the command's usage line and heads a line of
// its --help; the help heads name no other.
TEST(OptionTables, UsageAndHelpShowEveryOptionOnce) {
    for (const CommandEntry* entry : ToolCommands()) {
        const CommandEntry& c = *entry;
        SCOPED_TRACE(c.name);
        std::vector<Option> table = c.make()->Options();
        std::string help = CommandHelp(c);
        // The usage's continuation lines are indented deeper than the options'.
        std::smatch first;
        ASSERT_TRUE(std::regex_search(help, first, std::regex("\n  [^ ]"))) << help;
        // The position is that of the '\n'; the options text starts one character later.
        size_t optionsStart = first.position(0);
        std::string usage = help.substr(0, optionsStart);
        // rfind(..., 0) == 0 is a prefix test.
        EXPECT_EQ(usage.rfind(std::string("usage: capsel-sfx ") + c.name + " ", 0), 0u) << help;
        EXPECT_NE(ToolUsage().find(std::string("  capsel-sfx ") + c.name + " "), std::string::npos);
        std::set<std::string> heads;
        std::istringstream lines(help.substr(optionsStart + 1));
        std::string line;
        // A head is the text after two spaces that starts with '-' or a capital, up to the first
        // double space. For example, "  -o, --out OUT  Write ..." gives "-o, --out OUT".
        const std::regex head(R"(^  ([-A-Z].*?)(?:  |$))");
        // A capital word counts only at the start of the head, so an operand "DIR" is a name but
        // the argument "OUT" is not.
        const std::regex name(R"((--?[a-zA-Z][a-z0-9-]*|^[A-Z]+))");
        while (std::getline(lines, line)) {
            std::smatch m;
            if (!std::regex_search(line, m, head)) continue;
            std::string h = m[1];
            for (std::sregex_iterator n(h.begin(), h.end(), name), end; n != end; ++n)
                EXPECT_TRUE(heads.insert((*n)[1]).second) << "described twice: " << (*n)[1];
        }
        std::set<std::string> names;
        for (const Option& o : table) {
            if (o.kind == OptionKind::Note) continue;
            std::vector<std::string> own;
            if (o.kind == OptionKind::Operand) own.push_back(o.argHelp);
            if (o.shortName) own.push_back(std::string("-") + o.shortName);
            if (o.longName) own.push_back(std::string("--") + o.longName);
            for (const std::string& n : own) {
                EXPECT_TRUE(names.insert(n).second) << "twice in the table: " << n;
                EXPECT_NE(usage.find(n), std::string::npos) << n << " is not in the usage";
                // An operand without help appears only in the usage, so it need not head a help
                // line.
                if (o.kind != OptionKind::Operand || o.help) {
                    EXPECT_TRUE(heads.count(n)) << n << " heads no line of --help";
                }
            }
            if (o.kind != OptionKind::Operand) {
                // An option may go without its own help only when its shape carries kHelpShared.
                EXPECT_TRUE(o.help || (o.shape & kHelpShared)) << own[0] << " has no help";
            }
        }
        for (const std::string& h : heads)
            EXPECT_TRUE(names.count(h)) << "--help describes " << h << ", which is no option";
        // Usage and help fit a terminal of 80 columns.
        std::istringstream all(help);
        // At most 79 characters, which leaves the 80th column free.
        while (std::getline(all, line))
            EXPECT_LE(line.size(), 79u) << line;
    }
}

// The parser on a small table: what each kind of entry takes and every
// refusal, in one line.
TEST(OptionTables, TheParserTakesWhatTheTableSays) {
    struct Parsed {
        std::string out, operand;
        std::vector<std::string> disks;
        bool outGiven = false, quiet = false, zone = true;
    };
    // The lambda builds a fresh table bound to each case's Parsed, so values from one case never
    // reach the next.
    auto table = [](Parsed* p) {
        return std::vector<Option>{
            OptOperand("IMAGE", "image", &p->operand, nullptr).Required(),
            OptText('o', "out", &p->out, "OUT", "h", &p->outGiven),
            OptTexts(0, "disks", &p->disks, "DIR...", "h").Noun("the disks' folders"),
            OptSwitch('q', "quiet", &p->quiet, "h"),
            OptSwitchOff(0, "no-zone", &p->zone, "h"),
        };
    };
    // The second case shows "-q" taken as --out's value, which leaves quiet false. The fourth
    // shows repeated --disks adding to one list, "a b c". The "--disks -q" case fails with the
    // Noun text. The escape case shows the control byte escaped in the message.
    const struct {
        std::vector<std::string> args;
        std::string problem; // "" when parsed
        std::string out, operand, disks;
        bool quiet, zone;
    } cases[] = {
        {{"i", "-o", "x"}, "", "x", "i", "", false, true},
        {{"--out", "-q", "i"}, "", "-q", "i", "", false, true},        // a value may start with '-'
        {{"-", "--quiet", "--no-zone"}, "", "", "-", "", true, false}, // "-" names a file
        {{"i", "--disks", "a", "b", "-q", "--disks", "c"}, "", "", "i", "a b c", true, true},
        {{"i", "-o"}, "-o needs a value", "", "i", "", false, true},
        {{"i", "--disks", "-q"}, "--disks needs the disks' folders", "", "i", "", false, true},
        {{"i", "--quiet=1"}, "unknown option '--quiet=1'", "", "i", "", false, true},
        {{"i", "-\x1B[2J"}, "unknown option '-\\x1B[2J'", "", "i", "", false, true},
        {{"i", "j"}, "more than one image given", "", "i", "", false, true},
        {{"-q"}, "no image given", "", "", "", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
        Parsed p;
        // argv needs mutable char*. The pointers point into this copy, which must outlive the
        // call.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        // ParseOptions returns "" on success and otherwise the message; the values are checked
        // only for cases that parsed.
        EXPECT_EQ(ParseOptions((int)argv.size(), argv.data(), table(&p)), c.problem);
        if (!c.problem.empty()) continue;
        std::string disks;
        for (const std::string& d : p.disks)
            disks += (disks.empty() ? "" : " ") + d;
        EXPECT_EQ(p.out, c.out);
        // Every parsed case that gives -o or --out gives a non-empty value, so outGiven can be
        // read from the expected text.
        EXPECT_EQ(p.outGiven, !c.out.empty());
        EXPECT_EQ(p.operand, c.operand);
        EXPECT_EQ(disks, c.disks);
        EXPECT_EQ(p.quiet, c.quiet);
        EXPECT_EQ(p.zone, c.zone);
    }
}

// The usage line keeps alternatives and nested options together and wraps
// between them, never inside.
TEST(OptionTables, TheUsageLineGroupsAndWraps) {
    std::string a, b, c;
    bool x = false, y = false;
    std::vector<Option> table = {
        OptText(0, "zip", &a, "ZIP", "h").Required(),
        OptOperand("DIR", "folder", &b, "h").Or(),
        OptSwitch(0, "best", &x, "h").Nested(),
        OptText('o', nullptr, &c, "OUT", "h").Required(),
        OptSwitch('q', "quiet", &y, "h"),
        OptSwitch(0, "overwrite", &x, "h"),
        OptSwitch(0, "skip-existing", &y, "h").Or(),
    };
    // The first line is 57 characters. Adding " [--overwrite | --skip-existing]" (32) would make
    // 89, so that group wraps whole onto a line indented by the 9 characters of "usage: t ". Or()
    // joins an entry with the one before it, Nested() brackets --best inside DIR's alternative,
    // and an option with both names shows them as "-q | --quiet".
    EXPECT_EQ(UsageLines("usage: t ", table),
              "usage: t (--zip ZIP | DIR [--best]) -o OUT [-q | --quiet]\n"
              "         [--overwrite | --skip-existing]\n");
}

} // namespace
