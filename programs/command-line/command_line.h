// The two programs' command lines, read alike: "--name VALUE" and "--name=VALUE" for every
// long option that takes a value ("-display VALUE" alone), and one message for a word that is no
// option, with a hint.
#pragma once

#include "gas-solver/session.h"

#include <initializer_list>
#include <string>
#include <vector>

struct OptionName {
    const char* name;  // "--grid", or a toolkit's "-display"
    bool takes_value;
};

class CommandLine {
  public:
    // `usage` is the line "usage: PROGRAM ...\n" shown under every usage error.
    CommandLine(const char* program, const char* usage, std::initializer_list<OptionName> known);

    // When argv[a] starts with '-' (but is not "-" alone): the option it names, its value (or
    // nullptr) in `value`, and `a` moved to its last word. An unknown name, a value missing or
    // given to an option that takes none is a usage error. False for any other word.
    bool take(int argc, char** argv, int& a, const char*& name, const char*& value) const;

    // The whole number `value` of `option`, from lo to hi (even too, when asked), else a usage
    // error saying that `option` takes `kind`.
    int number(const char* option, const char* value, long lo, long hi, bool even,
               const char* kind) const;

    // The grid size `value` of `option` names: even, at least the smallest grid; else a usage
    // error.
    int grid(const char* option, const char* value) const;

    // The brush `value` of `option` names, else a usage error.
    gas::Brush brush(const char* option, const char* value) const;

    // "PROGRAM: WHAT", the usage and the hint to ask for --help, on standard error; exit status 2.
    [[noreturn]] void usage_error(const std::string& what) const;

  private:
    const char* program_;
    const char* usage_;
    std::vector<OptionName> known_;
};
