#include "command_line.h"

#include "gas-solver/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Letters to add, drop or change to make one word of the other.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A typing slip: two letters or fewer away.
constexpr std::size_t CLOSE_NAME = 2;

} // namespace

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
    const char* equals = word[1] == '-' ? std::strchr(word, '=') : nullptr; // long options only
    const std::string given = equals ? std::string(word, equals) : std::string(word);
    const auto known = std::find_if(known_.begin(), known_.end(),
                                    [&](const OptionName& option) { return given == option.name; });
    if (known == known_.end()) {
        std::string message = "unknown option: " + gas::shown(word);
        for (const OptionName& option : known_)
            if (given.size() > 2 && edit_distance(given, option.name) <= CLOSE_NAME) {
                message += std::string("; did you mean ") + option.name + "?";
                break;
            }
        usage_error(message);
    }
    name = known->name;
    value = nullptr;
    if (!known->takes_value) {
        if (equals) usage_error(given + " takes no value: " + gas::shown(word));
        return true;
    }
    if (equals) {
        value = equals + 1;
    } else if (a + 1 < argc) {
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
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno == ERANGE || n < lo || n > hi || (even && n % 2 != 0))
        usage_error(std::string(option) + " takes " + kind + ", got '" + gas::shown(value) + "'");
    return int(n);
}

int CommandLine::grid(const char* option, const char* value) const {
    return number(option, value, gas::SMALLEST_GRID, 1L << 30, true, "an even whole number from 8");
}

gas::Brush CommandLine::brush(const char* option, const char* value) const {
    gas::Brush brush = gas::Brush::area;
    if (!gas::parse_brush(value, brush))
        usage_error(std::string(option) + " takes area or cell, got '" + gas::shown(value) + "'");
    return brush;
}
