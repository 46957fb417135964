// gas::Script: the command language of gas-replay, one command a line, run on a session:
// reshape, drag, stroke, key, frame, dump, state, save, load, export, snapshot, video,
// video_rate, video_quality, brush. What the commands print goes to one stream; a bad line is a
// gas::Error whose message starts with "line L: " and whose kind is the mistake's, and the lines
// before it have run.
#pragma once

#include "gas-solver/pictures.h"

#include <cstdio>
#include <memory>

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

} // namespace gas
