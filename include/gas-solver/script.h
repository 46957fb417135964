// gas::Script: the command language of gas-replay, one command a line, run on a session (the
// commands are those command_help lists, from one table). What the commands print goes to one
// stream; a bad line is a gas::Error whose message starts with "line L: " and whose kind is the
// mistake's, and the lines before it have run.
#pragma once

#include "gas-solver/pictures.h"

#include <cstdio>
#include <memory>
#include <string>

namespace gas {

class GAS_API Script {
  public:
    // Commands run on `session`, pictures drawn with `offscreen`, output printed to `out`.
    // Videos start from `videos` (its rate and quality until video_rate and video_quality change
    // them); its progress, when not null, hears of every video and every `frame N` as well.
    Script(Session& session, Offscreen& offscreen, std::FILE* out, const VideoOptions& videos = {});
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Runs every line of `in` (named `input_name` in messages). Blank lines and lines starting
    // with # are skipped, as is a UTF-8 byte-order mark at the very start. A line longer than 4096
    // characters or holding a NUL byte is refused; a failing read is an Error of kind file,
    // "cannot read NAME: ...".
    void run(std::FILE* in, const char* input_name);
    // Runs one line; a mistake is the Error of that mistake alone, with no line number.
    void run_line(const char* text);
    // What the next video starts from: video_rate and video_quality change it, and so may the
    // caller.
    VideoOptions& video_options() noexcept;

    struct Interpreter;

  private:
    std::unique_ptr<Interpreter> interpreter_;
};

// The commands as gas-replay --help lists them: per command a line "  NAME ARGUMENTS" and its
// help, wrapped, from column 25.
GAS_API std::string command_help();

// The range of the whole number that argument `position` (from 1) of `command` takes.
struct NumberRange {
    long long lo, hi;
};
GAS_API NumberRange command_number_range(const char* command, int position);
// `word` checked as that argument, with the script's words: "not a whole number: WORD",
// "number out of range: WORD (from LO to HI)" (Error::Kind::argument).
GAS_API long long command_number(const char* command, int position, const char* word);

} // namespace gas
