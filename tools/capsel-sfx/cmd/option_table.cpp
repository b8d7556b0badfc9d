// The option table's parser and the usage and help made from it.
#include "tools/capsel-sfx/cmd/option_table.h"

#include <string.h>

#include "tools/capsel-sfx/host/terminal_text.h"

namespace {

// Usage and help lines end before this column; help texts start at
// kHelpColumn, or two blanks after a head too long for it.
constexpr size_t kLineWidth = 79;
// Help texts line up at this column; a head that reaches it instead gets two blanks before its
// text.
constexpr size_t kHelpColumn = 16;

// Only the common fields are set; the target pointers are filled in by each maker.
Option Entry(OptionKind kind, char shortName, const char* longName, const char* argHelp,
             const char* help) {
    Option o{kind, shortName, longName, argHelp, help};
    return o;
}

// The option's names as written, joined by `between`: "-q, --quiet".
std::string Names(const Option& o, const char* between) {
    // With only one name, no separator is written, so "--disks" stands alone.
    std::string names;
    if (o.shortName) names = std::string("-") + o.shortName;
    if (o.longName) names += (names.empty() ? "" : between) + std::string("--") + o.longName;
    return names;
}

// Appends `text` to `out` word by word, the line that `out` ends with being
// `column` characters wide; continuation lines start with `indent` blanks.
void Wrap(std::string* out, size_t column, const std::string& text, size_t indent) {
    // Text splits at single blanks; the empty words left by doubled blanks are skipped. The first
    // word always stays on the current line, even when it is too wide.
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // For example, at column 70 a ten-letter word needs 70 + 1 + 10 = 81 > 79 columns, so it
        // starts a new line at the indent.
        if (!first && column + 1 + word.size() > kLineWidth) {
            *out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!first) {
            *out += ' ';
            column++;
        }
        *out += word;
        column += word.size();
        first = false;
    }
    *out += '\n';
}

} // namespace

// The long name is preferred; an option without one is named by its short letter.
std::string Option::Name() const {
    return longName ? std::string("--") + longName : std::string("-") + shortName;
}

// Only an exact "-x" or "--name" matches, so letters run together such as "-qv" and "--name=value"
// are not recognised; operands and notes never match.
bool Option::Is(const char* arg) const {
    if (kind == OptionKind::Operand || kind == OptionKind::Note) return false;
    if (arg[0] != '-') return false;
    if (shortName && arg[1] == shortName && !arg[2]) return true;
    return longName && arg[1] == '-' && !strcmp(arg + 2, longName);
}

// When given is not null, it records whether the option appeared, separately from the value.
Option OptText(char shortName, const char* longName, std::string* value, const char* argHelp,
               const char* help, bool* given) {
    Option o = Entry(OptionKind::Text, shortName, longName, argHelp, help);
    o.text = value;
    o.flag = given;
    return o;
}

Option OptTexts(char shortName, const char* longName, std::vector<std::string>* values,
                const char* argHelp, const char* help) {
    Option o = Entry(OptionKind::Texts, shortName, longName, argHelp, help);
    o.texts = values;
    return o;
}

Option OptSwitch(char shortName, const char* longName, bool* value, const char* help) {
    Option o = Entry(OptionKind::Switch, shortName, longName, nullptr, help);
    o.flag = value;
    return o;
}

// A switch made this way stores false when given, turning off a setting that starts true.
Option OptSwitchOff(char shortName, const char* longName, bool* value, const char* help) {
    Option o = OptSwitch(shortName, longName, value, help);
    o.value = false;
    return o;
}

// The operand's display name goes in the argument-help slot; the noun is used in its error
// messages.
Option OptOperand(const char* name, const char* noun, std::string* value, const char* help) {
    Option o = Entry(OptionKind::Operand, 0, nullptr, name, help);
    o.text = value;
    o.noun = noun;
    return o;
}

Option OptNote(const char* text) {
    return Entry(OptionKind::Note, 0, nullptr, nullptr, text);
}

// argv must start at the first argument after the command's name. The last operand in the table
// receives the bare argument, and the first error found is returned; an empty result means the
// parse succeeded.
std::string ParseOptions(int argc, char** argv, const std::vector<Option>& table) {
    const Option* operand = nullptr;
    for (const Option& o : table)
        if (o.kind == OptionKind::Operand) operand = &o;
    for (int i = 0; i < argc; i++) {
        const char* a = argv[i];
        const Option* option = nullptr;
        // When several table entries match an argument, the last one wins.
        for (const Option& o : table)
            if (o.Is(a)) option = &o;
        // A lone "-" is not an option, so it is taken as the operand.
        if (!option && a[0] == '-' && a[1]) return "unknown option '" + EscapeControls(a) + "'";
        if (!option) {
            if (!operand) return "unknown argument '" + EscapeControls(a) + "'";
            // Only one operand is accepted; a second one is an error rather than a replacement.
            if (!operand->text->empty())
                return std::string("more than one ") + operand->noun + " given";
            *operand->text = a;
            continue;
        }
        switch (option->kind) {
        case OptionKind::Text:
            // A text option at the end of the line has no value and fails.
            if (i + 1 >= argc) return std::string(a) + " needs a value";
            *option->text = argv[++i];
            if (option->flag) *option->flag = true;
            break;
        case OptionKind::Texts: {
            // The values end at the next option; "--disks" alone gives none.
            size_t before = option->texts->size();
            // Any argument starting with '-' ends the list, so a value such as "-x" cannot be
            // given.
            while (i + 1 < argc && argv[i + 1][0] != '-')
                option->texts->push_back(argv[++i]);
            if (option->texts->size() == before)
                return std::string(a) + " needs " + (option->noun ? option->noun : "a value");
            break;
        }
        // The switch stores its value, true unless it was made to switch off.
        case OptionKind::Switch:
            *option->flag = option->value;
            break;
        default:
            break;
        }
    }
    // A required operand that is still empty after every argument was read is an error.
    if (operand && (operand->shape & kShownRequired) && operand->text->empty())
        return std::string("no ") + operand->noun + " given";
    return "";
}

// An operand shows its display name; an option shows its names and any argument help.
std::string OptionHead(const Option& o) {
    if (o.kind == OptionKind::Operand) return o.argHelp;
    std::string head = Names(o, ", ");
    if (o.argHelp) head += std::string(" ") + o.argHelp;
    return head;
}

std::string UsageLines(const std::string& first, const std::vector<Option>& table) {
    // Each group is one bracket of the usage: its alternatives, each with the
    // options nested in it.
    struct Group {
        std::vector<std::string> alternatives;
        bool required;
    };
    std::vector<Group> groups;
    for (const Option& o : table) {
        if (o.kind == OptionKind::Note) continue;
        std::string shown =
            o.kind == OptionKind::Operand ? std::string(o.argHelp) : Names(o, " | ");
        if (o.kind != OptionKind::Operand && o.argHelp) shown += std::string(" ") + o.argHelp;
        // A nested option attaches to the last alternative of the group before it, and an "or"
        // option adds an alternative to it; with no group yet, either one starts a group of its
        // own.
        if ((o.shape & kShownNested) && !groups.empty())
            groups.back().alternatives.back() += " [" + shown + "]";
        else if ((o.shape & kShownOr) && !groups.empty())
            groups.back().alternatives.push_back(shown);
        else
            groups.push_back({{shown}, (o.shape & kShownRequired) != 0});
    }
    std::string line = first, out;
    bool empty = true;
    for (const Group& g : groups) {
        std::string alternatives;
        for (const std::string& a : g.alternatives)
            alternatives += (alternatives.empty() ? "" : " | ") + a;
        // An optional group is bracketed, a required group with several alternatives is put in
        // parentheses, and a single required one is shown bare.
        std::string shown = !g.required                 ? "[" + alternatives + "]"
                            : g.alternatives.size() > 1 ? "(" + alternatives + ")"
                                                        : alternatives;
        // A group that would pass the line width starts a new line, indented by the first part's
        // length; a group that is too wide on its own still stays on an empty line.
        if (!empty && line.size() + 1 + shown.size() > kLineWidth) {
            out += line + "\n";
            line = std::string(first.size(), ' ');
            empty = true;
        }
        line += (empty ? "" : " ") + shown;
        empty = false;
    }
    return out + line + "\n";
}

std::string OptionHelp(const std::vector<Option>& table) {
    std::string out;
    for (size_t i = 0; i < table.size(); i++) {
        const Option& o = table[i];
        if (o.kind == OptionKind::Note) {
            out += "  ";
            Wrap(&out, 2, o.help, 2);
            continue;
        }
        // Options with no help, and those that share a line, get no line of their own.
        if (!o.help || (o.shape & kHelpShared)) continue;
        // The options that share this one's line are named without their arguments.
        std::string head = OptionHead(o);
        // The options after this one that share its line are named on it without their arguments,
        // and the head drops its own argument help too.
        if (i + 1 < table.size() && (table[i + 1].shape & kHelpShared)) {
            head = Names(o, ", ");
            for (size_t j = i + 1; j < table.size() && (table[j].shape & kHelpShared); j++)
                head += ", " + Names(table[j], ", ");
        }
        std::string line = "  " + head;
        // For example, "  -q, --quiet" is 13 wide, and 13 + 2 <= 16, so it is padded to column 16;
        // a 23-wide head instead gets two blanks, while its wrapped lines still start at column
        // 16.
        line += line.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
        out += line;
        Wrap(&out, line.size(), o.help, kHelpColumn);
    }
    return out;
}
