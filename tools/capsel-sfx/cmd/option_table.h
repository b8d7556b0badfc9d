// A command's options as one table, in the shape of git's parse-options: each
// entry names the option, its argument and its help, and says what it sets.
// The parser, the usage line and --help are all made from the table, so that
// an option cannot be parsed without being described, or described without
// being parsed.
#pragma once

#include <string>
#include <vector>

enum class OptionKind : unsigned char {
    Text,    // -o OUT: the next argument, whatever it is
    Texts,   // --disks DIR1 DIR2 ...: the arguments up to the next option
    Switch,  // --best: sets a bool
    Operand, // DIR: an argument that is no option
    Note,    // a line of --help of its own, about the options before it
};

// How the usage line shows an option (bits).
enum OptionShape : unsigned {
    kShownRequired = 1u << 0, // without brackets: -o OUT (an operand so shown must be given)
    kShownOr = 1u << 1,       // an alternative to the option before: [A | B]
    kShownNested = 1u << 2,   // only with the last option before it that is not nested: [A [B]]
    kHelpShared = 1u << 3,    // described on the line of the option before (--product, --company)
    kAnsiCodePage = 1u << 4,  // on Windows taken by the self-extractor in the ANSI code page
};

struct Option {
    OptionKind kind;
    char shortName;       // 'o' for -o; 0 for none
    const char* longName; // "stub" for --stub; nullptr for none
    const char* argHelp;  // "STUB" for --stub STUB, the operand's name; nullptr for a switch
    const char* help;     // what --help says of it; nullptr for an operand it does not describe
    std::string* text = nullptr;               // Text, Operand: the value
    std::vector<std::string>* texts = nullptr; // Texts: the values, appended
    bool* flag = nullptr;                      // Switch: set to `value`; Text: set true when given
    bool value = true;
    const char* noun = nullptr; // Operand: "more than one NOUN given", "no NOUN given"; Texts
    unsigned shape = 0;

    Option Required() const { return With(kShownRequired); }
    Option Or() const { return With(kShownOr); }
    Option Nested() const { return With(kShownNested); }
    Option SharesHelp() const { return With(kHelpShared); }
    Option Ansi() const { return With(kAnsiCodePage); }
    // Texts: "--disks needs NOUN" when no value follows it.
    Option Noun(const char* what) const {
        Option o = *this;
        o.noun = what;
        return o;
    }
    // The option as written on a command line: "--stub", or "-o" without a long name.
    std::string Name() const;
    // Whether `arg` is this option, by its short or its long name.
    bool Is(const char* arg) const;

  private:
    Option With(unsigned bit) const {
        Option o = *this;
        o.shape |= bit;
        return o;
    }
};

// The table's entries. `given`, when not null, is set true once the option is.
Option OptText(char shortName, const char* longName, std::string* value, const char* argHelp,
               const char* help, bool* given = nullptr);
Option OptTexts(char shortName, const char* longName, std::vector<std::string>* values,
                const char* argHelp, const char* help);
Option OptSwitch(char shortName, const char* longName, bool* value, const char* help);
// A switch that turns something off: --no-zone sets `value` false.
Option OptSwitchOff(char shortName, const char* longName, bool* value, const char* help);
// A required operand says "no NOUN given" when it is missing.
Option OptOperand(const char* name, const char* noun, std::string* value, const char* help);
Option OptNote(const char* text);

// Parses argv[0..argc) into the table's targets: empty when the arguments
// fit the table, else what is wrong with them, in one line. Of what must be
// given it checks only a required operand ("no image given"); what else is
// missing, or given together that must not be, the command's checks say.
std::string ParseOptions(int argc, char** argv, const std::vector<Option>& table);

// The options as the usage shows them, after `first` ("usage: capsel-sfx
// build "), wrapped to 79 columns under the first option.
std::string UsageLines(const std::string& first, const std::vector<Option>& table);
// The lines of --help that describe the options, one entry or more a line.
std::string OptionHelp(const std::vector<Option>& table);
// The head of an option's help line: "-q, --quiet", "--stub STUB", "DIR".
std::string OptionHead(const Option& option);
