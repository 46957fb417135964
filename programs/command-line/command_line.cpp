/*
 * Matches the words of a command line against a table of known options, then turns their values
 * into numbers and brushes. The caller steps an index through argv and calls take on each word; a
 * value it gets back goes on to number, grid or brush. A failed check ends in usage_error, which
 * exits the process, so the code after a check can rely on what it tested.
 */
#include "command_line.h"

#include "gas-solver/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Only pointers are kept, the option names' included, so the strings must outlive this object.
CommandLine::CommandLine(const char* program, const char* usage,
                         std::initializer_list<OptionName> known)
    : program_(program), usage_(usage), known_(known) {}

void CommandLine::usage_error(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help'.\n", program_, what.c_str(), usage_, program_);
    std::exit(2);
}

bool CommandLine::take(int argc, char** argv, int& a, const char*& name, const char*& value) const {
    const char* word = argv[a];
    if (word[0] != '-' || word[1] == '\0') return false;
    // "-display=x" is therefore looked up whole, "=x" included.
    const char* equals = word[1] == '-' ? std::strchr(word, '=') : nullptr; // long options only
    const std::string given = equals ? std::string(word, equals) : std::string(word);
    const auto known = std::find_if(known_.begin(), known_.end(),
                                    [&](const OptionName& option) { return given == option.name; });
    if (known == known_.end()) {
        std::string message = "unknown option: " + gas::shown(word);
        std::vector<const char*> names;
        for (const OptionName& option : known_) names.push_back(option.name);
        // A typing slip: two letters or fewer away, in a name longer than a dash and a letter.
        const char* nearest =
            given.size() > 2 ? gas::nearest_name(given.c_str(), names, 2) : nullptr;
        if (nearest) message += std::string("; did you mean ") + nearest + "?";
        usage_error(message);
    }
    name = known->name;
    value = nullptr;
    if (!known->takes_value) {
        if (equals) usage_error(given + " takes no value: " + gas::shown(word));
        return true;
    }
    if (equals) {
        // "--grid=" gives an empty value, not a missing one; number then refuses it, as strtol
        // finds no digits.
        value = equals + 1;
    } else if (a + 1 < argc) {
        // The next word is the value even if it starts with a dash. Moving `a` onto it keeps the
        // caller's loop from reading it again as an option.
        value = argv[++a];
    } else {
        const bool long_name = given[1] == '-'; // only these take "=VALUE"
        usage_error(given + " needs a value: " + given + " VALUE" +
                    (long_name ? " or " + given + "=VALUE" : std::string()));
    }
    return true;
}

int CommandLine::number(const char* option, const char* value, long lo, long hi, bool even,
                        const char* kind) const {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno == ERANGE || n < lo || n > hi || (even && n % 2 != 0))
        usage_error(std::string(option) + " takes " + kind + ", got '" + gas::shown(value) + "'");
    // The cast keeps the value only while lo and hi fit an int; grid's 1L << 30 does.
    return int(n);
}

int CommandLine::grid(const char* option, const char* value) const {
    static const std::string kind = "an even whole number from " + std::to_string(gas::SMALLEST_GRID);
    return number(option, value, gas::SMALLEST_GRID, 1L << 30, true, kind.c_str());
}

gas::Brush CommandLine::brush(const char* option, const char* value) const {
    gas::Brush brush = gas::Brush::area;
    if (!gas::parse_brush(value, brush))
        usage_error(std::string(option) + " takes area or cell, got '" + gas::shown(value) + "'");
    return brush;
}
