// The library's one error convention: every refusal is a gas::Error whose what() says in words
// what is wrong; kind() tells what sort of mistake it was, for callers that map it (a program's
// exit status, a Python exception).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#define GAS_API __attribute__((visibility("default")))

namespace gas {

class GAS_API Error : public std::runtime_error {
  public:
    enum class Kind {
        argument, // a value or a command the library does not take
        file,     // a file that cannot be read or written; errno() and path() say more
        memory,   // a size whose memory cannot be had
        external, // a program or a driver the library relies on failed
    };
    Error(Kind kind, const std::string& message, int error_number = 0, std::string path = {});
    ~Error() override;
    Kind kind() const noexcept { return kind_; }
    // The system's error number behind a file error, or 0.
    int error_number() const noexcept { return error_number_; }
    // The file a file error is about, as the caller named it, or "".
    const std::string& path() const noexcept { return path_; }

  private:
    Kind kind_;
    int error_number_;
    std::string path_;
};

} // namespace gas

namespace gas {

// `text` as the library's messages show words from outside: every byte outside printable ASCII,
// and the backslash, as \xHH, so that no message can drive a terminal.
GAS_API std::string shown(const char* text);

// The first of `names` fewest edits (letters added, dropped or changed) from `word`, when that is
// at most `most_edits`; else nullptr. For the hint "did you mean ...?" after a typing slip.
GAS_API const char* nearest_name(const char* word, const std::vector<const char*>& names,
                                 std::size_t most_edits);

} // namespace gas
