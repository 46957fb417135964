// gas-replay's pictures and videos: snapshots read back with libpng, videos probed with ffprobe
// and webpmux, and failures that must leave nothing behind.
#include "folder.h"
#include "program_run.h"
#include "replay_grid.h"
#include "text_lines.h"

#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels; // rows top-down
    int at(int x, int y, int channel) const {
        return pixels[(std::size_t(y) * width + x) * 3 + channel];
    }
    bool lit(int x, int y) const { return at(x, y, 0) || at(x, y, 1) || at(x, y, 2); }
};

// The PNG at `path`, which must be 8-bit RGB without alpha.
Rgb read_png(const std::string& path) {
    Rgb rgb;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return rgb;
    }
    EXPECT_EQ(image.format, png_uint_32(PNG_FORMAT_RGB)) << path << " is not 8-bit RGB";
    image.format = PNG_FORMAT_RGB;
    rgb.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.pixels.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        return rgb;
    }
    rgb.width = int(image.width);
    rgb.height = int(image.height);
    return rgb;
}

// A 6 x 4 pixel cell per node spacing: node (i, j) sits exactly on pixel corner
// (6 (i + 1), 4 (j + 1)), counted from the bottom left.
constexpr int CELL_WIDTH = 6, CELL_HEIGHT = 4;
constexpr int WIDTH = CELL_WIDTH * (GRID_N + 1), HEIGHT = CELL_HEIGHT * (GRID_N + 1);
const std::string RESHAPE =
    "reshape " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + "\n";

// A drag onto the centre of cell (i, j): the pointer paints density 25 at node (i, j).
std::string drag_to_cell(int i, int j) {
    return "drag " + std::to_string(CELL_WIDTH * i + CELL_WIDTH / 2) + " " +
           std::to_string(HEIGHT - (CELL_HEIGHT * j + CELL_HEIGHT / 2)) + "\n";
}

const char* const FIELD_NAMES[] = {"velocity_x", "velocity_y", "density",    "density_source",
                                   "force_x",    "force_y",    "spectral_x", "spectral_y"};

std::string dump_everything() {
    std::string script;
    for (const char* name : FIELD_NAMES)
        script += std::string("dump ") + name + "\n";
    return script + "state\n";
}

// Some gas and flow: a drag across the window, then the scripted pointer.
const std::string STIRRED = RESHAPE + drag_to_cell(GRID_N / 4, GRID_N / 2) +
                            drag_to_cell(GRID_N / 2, GRID_N / 2) + "key a\nframe 5\n";

// ---------------------------------------------------------------------------------------------
// Snapshots

// One painted node: the picture lights only the triangles around it, brightest at the node, and
// the rows run top-down. Neither the fields nor the settings change.
TEST(ReplaySnapshot, ShowsThePaintedNodeWhereTheWindowDoesAndChangesNothing) {
    Folder folder;
    const int i = GRID_N / 3, j = GRID_N / 5; // low in the window: upside down would show
    const std::string before = RESHAPE + drag_to_cell(i, j) + dump_everything();
    const ReplayRun run =
        run_replay(before + "snapshot " + (folder / "node.png") + "\n" + dump_everything());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2 * (std::size(FIELD_NAMES) + 1));
    for (std::size_t n = 0; n < lines.size() / 2; ++n)
        EXPECT_TRUE(lines[n] == lines[n + lines.size() / 2]) << "line " << n << " changed";

    const Rgb picture = read_png(folder / "node.png");
    ASSERT_EQ(picture.width, WIDTH);
    ASSERT_EQ(picture.height, HEIGHT);
    // The node's corner, and the triangles that touch it: one spacing each way.
    const int node_x = CELL_WIDTH * (i + 1), node_y = HEIGHT - CELL_HEIGHT * (j + 1);
    int brightest = 0, brightest_x = -1, brightest_y = -1, lit = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            if (!picture.lit(x, y))
                continue;
            ++lit;
            ASSERT_TRUE(std::abs(x + 0.5 - node_x) < CELL_WIDTH &&
                        std::abs(y + 0.5 - node_y) < CELL_HEIGHT)
                << "lit pixel at " << x << ", " << y << " away from the node at " << node_x << ", "
                << node_y;
            const int sum = picture.at(x, y, 0) + picture.at(x, y, 1) + picture.at(x, y, 2);
            if (sum > brightest)
                brightest = sum, brightest_x = x, brightest_y = y;
        }
    EXPECT_GT(lit, 20);
    // White at the vertex, which lies on a pixel corner: one of the four pixels around it.
    EXPECT_TRUE((brightest_x == node_x || brightest_x == node_x - 1) &&
                (brightest_y == node_y || brightest_y == node_y - 1))
        << "brightest at " << brightest_x << ", " << brightest_y;
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_GT(picture.at(brightest_x, brightest_y, channel), 150) << "not white: " << channel;
}

// The colour ramp gives each vertex red 2.38, green 1.27 and blue 0.18 times its density, each
// clamped at 1 (the strip's opening vertex: 10, 1 and 1 times), so red >= green >= blue at every
// vertex, and a pixel, which blends its triangle's vertices with the same weights in each
// channel, keeps that order. Swapped channels break it wherever the gas is lit.
TEST(ReplaySnapshot, EveryPixelOfTheGasHasRedAtLeastGreenAtLeastBlue) {
    Folder folder;
    const ReplayRun run = run_replay(STIRRED + "frame 300\nsnapshot " + (folder / "gas.png") + "\n");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const Rgb picture = read_png(folder / "gas.png");
    ASSERT_EQ(picture.width, WIDTH);
    int reddish = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const int red = picture.at(x, y, 0), green = picture.at(x, y, 1), blue = picture.at(x, y, 2);
            ASSERT_TRUE(red >= green && green >= blue)
                << x << ", " << y << ": " << red << " " << green << " " << blue;
            reddish += red > blue + 30;
        }
    EXPECT_GT(reddish, 100) << "too little gas to tell the channels apart";
}

// A picture after one of the same width and another height is drawn afresh at its own size: it
// equals the same picture taken first in a run of its own.
TEST(ReplaySnapshot, AnotherHeightAtTheSameWidthGivesThePictureOfAFreshRun) {
    Folder folder;
    const std::string taller =
        "reshape " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT + 40) + "\n";
    const std::string second = taller + "snapshot " + (folder / "after.png") + "\n";
    const ReplayRun both = run_replay(STIRRED + "snapshot " + (folder / "first.png") + "\n" + second);
    ASSERT_EQ(both.exit_status, 0) << both.err;
    const ReplayRun alone = run_replay(STIRRED + second.substr(0, second.find("after.png")) +
                                       "alone.png\n");
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    const Rgb after = read_png(folder / "after.png"), fresh = read_png(folder / "alone.png");
    ASSERT_EQ(after.height, HEIGHT + 40);
    EXPECT_TRUE(after.pixels == fresh.pixels);
}

// Empty fields are black in every mode, the picture has the window's size, a name may hold
// blanks, and a second snapshot replaces the first whole.
TEST(ReplaySnapshot, EmptyFieldsAreBlackInEveryModeAtTheWindowSize) {
    Folder folder;
    const std::string name = folder / " empty 'fields' $x.png";
    struct Case {
        std::string keys;
        int width, height;
    };
    for (const Case& c : {Case{"", 500, 500}, Case{"key w\n", 1, 1}, Case{"key w\nkey v\n", 501, 7},
                          Case{"key v\n", 7, 8192}}) {
        SCOPED_TRACE(c.keys + std::to_string(c.width) + "x" + std::to_string(c.height));
        const ReplayRun run =
            run_replay("reshape " + std::to_string(c.width) + " " + std::to_string(c.height) +
                       "\n" + c.keys + "snapshot   " + name + " \t\n");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Rgb picture = read_png(name);
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), 0),
                  std::ptrdiff_t(picture.pixels.size()));
        EXPECT_EQ(folder.names(), std::vector<std::string>{" empty 'fields' $x.png"});
    }
}

// ---------------------------------------------------------------------------------------------
// Videos

const std::string OLD_BYTES = "an earlier file\n";
const std::string OLD_PICTURE = "not yet a picture\n";

struct Probe {
    std::string codec, width, height, pix_fmt, rate, frames;
};

Probe probe(const std::string& path) {
    const ReplayRun run = run_program(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames", "-of",
         "default=noprint_wrappers=1", path});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Probe found;
    for (const std::string& line : lines_of(run.out)) {
        const std::string key = line.substr(0, line.find('=')),
                          value = line.substr(line.find('=') + 1);
        std::string* slot = key == "codec_name"       ? &found.codec
                            : key == "width"          ? &found.width
                            : key == "height"         ? &found.height
                            : key == "pix_fmt"        ? &found.pix_fmt
                            : key == "r_frame_rate"   ? &found.rate
                            : key == "nb_read_frames" ? &found.frames
                                                      : nullptr;
        if (slot)
            *slot = value;
    }
    return found;
}

// ffmpeg cannot decode animated WebP: webpmux tells its canvas, loop count and frame delays.
// The encoder merges pictures that do not change into one longer frame, so the pictures are
// counted from the total of the delays, in milliseconds at 60 a second.
Probe probe_webp(const std::string& path) {
    const ReplayRun run = run_program({"webpmux", "-info", path});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Probe found{"webp", "", "", "", "", ""};
    int total_ms = 0;
    for (const std::string& line : lines_of(run.out)) {
        std::istringstream words(line);
        const std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
        if (line.rfind("Canvas size: ", 0) == 0 && columns.size() == 5) {
            found.width = columns[2];
            found.height = columns[4];
        } else if (line.find("Loop Count : ") != std::string::npos) {
            found.rate = columns.back() == "0" ? "loops" : "once";
        } else if (columns.size() == 11 && columns[0].back() == ':' &&
                   std::isdigit(columns[0][0])) {
            total_ms += std::stoi(columns[6]); // No.: width height alpha x y duration ...
        }
    }
    found.frames = std::to_string(int(std::lround(total_ms * 60 / 1000.0)));
    return found;
}

struct VideoCase {
    std::string name, file; // file relative to the run's folder
    int width, height, frames;
    Probe expected;
};

// Each format at its rate and size (odd sides padded to even for H.264), and a name with blanks,
// quotes, a dollar and a leading '-', given without a folder. The video runs frames as `frame`
// does: the fields and state after it are those of the same count of frames.
TEST(ReplayVideo, EachFormatHoldsOnePictureAFrameAtItsRateAndSize) {
    const std::vector<VideoCase> cases = {
        {"mp4", "clip.mp4", 64, 48, 20, {"h264", "64", "48", "yuv420p", "60/1", "20"}},
        {"webm", "clip.webm", 64, 48, 20, {"vp9", "64", "48", "yuv420p", "60/1", "20"}},
        {"gif", "clip.gif", 64, 48, 20, {"gif", "64", "48", "bgra", "50/1", "20"}},
        {"webp", "clip.webp", 64, 48, 20, {"webp", "64", "48", "", "loops", "20"}},
        {"odd mp4", "odd.mp4", 501, 401, 3, {"h264", "502", "402", "yuv420p", "60/1", "3"}},
        {"odd webm", "odd.webm", 501, 401, 3, {"vp9", "501", "401", "yuv420p", "60/1", "3"}},
        {"awkward name",
         "-a \"quoted\" $HOME 'clip'.mp4",
         64,
         48,
         2,
         {"h264", "64", "48", "yuv420p", "60/1", "2"}},
        {"folder like an option",
         "-folder/clip.webm",
         64,
         48,
         2,
         {"vp9", "64", "48", "yuv420p", "60/1", "2"}},
        {"name in upper case", "CLIP.MP4", 64, 48, 2, {"h264", "64", "48", "yuv420p", "60/1", "2"}},
        {"name in mixed case", "clip.Gif", 64, 48, 5, {"gif", "64", "48", "bgra", "50/1", "5"}},
        {"folder like a protocol",
         "pipe:/clip.gif",
         64,
         48,
         5,
         {"gif", "64", "48", "bgra", "50/1", "5"}},
    };
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const fs::path file = folder.path / c.file;
        fs::create_directories(file.parent_path());
        const std::string setup = "reshape " + std::to_string(c.width) + " " +
                                  std::to_string(c.height) + "\n" + drag_to_cell(3, 3) + "key a\n";
        const std::string frames = std::to_string(c.frames);
        const ReplayRun video =
            run_replay(setup + "video " + frames + " " + c.file + "\n" + dump_everything(), {},
                       {folder.path.string(), {}});
        ASSERT_EQ(video.exit_status, 0) << video.err;
        EXPECT_EQ(video.err, "");
        EXPECT_TRUE(video.out ==
                    run_replay(setup + "frame " + frames + "\n" + dump_everything()).out)
            << "video " << frames << " left other fields than frame " << frames;
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1)
            << "a file left";
        const Probe found = c.name == "webp" ? probe_webp(file.string()) : probe(file.string());
        EXPECT_EQ(found.codec, c.expected.codec);
        EXPECT_EQ(found.width + "x" + found.height, c.expected.width + "x" + c.expected.height);
        EXPECT_EQ(found.pix_fmt, c.expected.pix_fmt);
        EXPECT_EQ(found.rate, c.expected.rate);
        EXPECT_EQ(found.frames, c.expected.frames);
    }
}

// The pictures are drawn on several contexts at once and handed on in frame order: the video
// with one drawing context is the one with several, byte for byte, the velocity view too.
TEST(ReplayVideo, OneDrawingContextMakesTheSameBytesAsSeveral) {
    Folder folder;
    const std::string script = "reshape 200 160\n" + drag_to_cell(GRID_N / 4, GRID_N / 2) +
                               drag_to_cell(GRID_N / 2, GRID_N / 3) + "key a\nvideo 90 " +
                               (folder / "clip.mp4") + "\nkey v\nvideo 30 " +
                               (folder / "vectors.mp4") + "\n";
    std::string one[2];
    for (const char* threads : {"1", "5"}) {
        SCOPED_TRACE(threads);
        const ReplayRun run = run_replay(script, {"--draw-threads", threads});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (one[0].empty()) {
            one[0] = read_file(folder / "clip.mp4");
            one[1] = read_file(folder / "vectors.mp4");
            ASSERT_FALSE(one[0].empty() || one[1].empty());
            continue;
        }
        EXPECT_TRUE(read_file(folder / "clip.mp4") == one[0]) << "the video differs";
        EXPECT_TRUE(read_file(folder / "vectors.mp4") == one[1]) << "the velocity view differs";
    }
}

// A folder as the video: one PNG a picture, each the snapshot of its frame, an existing
// picture of the same name replaced and nothing else left in the folder.
TEST(ReplayVideo, AFolderGetsOnePngAPictureEqualToTheSnapshots) {
    Folder folder;
    fs::create_directory(folder.path / "frames");
    write_file(folder / "frames/frame-000003.png", OLD_PICTURE);
    std::string snapshots = STIRRED;
    for (int n = 1; n <= 5; ++n)
        snapshots += "frame\nsnapshot " + (folder / ("snapshot-" + std::to_string(n) + ".png")) + "\n";
    const ReplayRun pictures = run_replay(STIRRED + "video 5 " + (folder / "frames/") + "\n");
    ASSERT_EQ(pictures.exit_status, 0) << pictures.err;
    const ReplayRun snapshot_run = run_replay(snapshots);
    ASSERT_EQ(snapshot_run.exit_status, 0) << snapshot_run.err;
    const std::vector<std::string> expected = {"frame-000001.png", "frame-000002.png",
                                               "frame-000003.png", "frame-000004.png",
                                               "frame-000005.png"};
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.path / "frames"))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(read_file(folder / ("frames/" + expected[std::size_t(n - 1)])) ==
                    read_file(folder / ("snapshot-" + std::to_string(n) + ".png")))
            << "picture " << n << " is not the snapshot of its frame";
}

// The rate control among the options x264 writes into every H.264 stream: "crf=23.0", or
// "qp=0" for a lossless one.
std::string x264_rate_control(const std::string& path) {
    const std::string bytes = read_file(path);
    for (const char* option : {" crf=", " qp="})
        if (const std::size_t at = bytes.find(option); at != std::string::npos)
            return bytes.substr(at + 1, bytes.find_first_of(std::string(" \0", 2), at + 1) - at - 1);
    return "";
}

// A GIF's picture delays in hundredths of a second, as ffprobe reads them.
std::vector<int> gif_delays(const std::string& path) {
    const ReplayRun run = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                       "-show_entries", "packet=duration", "-of", "csv=p=0", path});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<int> delays;
    for (const std::string& line : lines_of(run.out)) delays.push_back(std::stoi(line));
    return delays;
}

// video_rate and video_quality, read back: H.264's rate and CRF (quality 75 is x264's default
// CRF 23, today's bytes; 100 is CRF 0, lossless; 0 the worst, 51), VP9's rate, and GIF's delays, which
// hold at most 50 pictures a second and average R below that (24: 4, 4 and 5 hundredths).
TEST(ReplayVideo, RateAndQualityReachTheEncoder) {
    struct Case {
        std::string commands, file, rate, rate_control;
        std::vector<int> gif_delays; // the first six
    };
    const std::vector<Case> cases = {
        {"", "clip.mp4", "60/1", "crf=23.0", {}},
        {"video_rate 24\nvideo_quality 75\n", "clip.mp4", "24/1", "crf=23.0", {}},
        {"video_rate 240\nvideo_quality 100\n", "clip.mp4", "240/1", "qp=0", {}},
        {"video_rate 1\nvideo_quality 0\n", "clip.mp4", "1/1", "crf=51.0", {}},
        {"video_quality 50\n", "clip.mp4", "60/1", "crf=32.0", {}},
        // Above 75, linearly from x264's default CRF 23 down to 0: 23 (100 - Q) / 25, rounded.
        {"video_quality 90\n", "clip.mp4", "60/1", "crf=9.0", {}},
        {"video_quality 80\n", "clip.mp4", "60/1", "crf=18.0", {}},
        // The ends, rounded: 99 is 0.92, not lossless; 1 is 23 + 28 * 74 / 75 = 50.6.
        {"video_quality 99\n", "clip.mp4", "60/1", "crf=1.0", {}},
        {"video_quality 1\n", "clip.mp4", "60/1", "crf=51.0", {}},
        {"video_rate 30\n", "clip.webm", "30/1", "", {}},
        {"video_rate 60\n", "clip.gif", "50/1", "", {2, 2, 2, 2, 2, 2}},
        {"video_rate 25\n", "clip.gif", "25/1", "", {4, 4, 4, 4, 4, 4}},
        {"video_rate 24\n", "clip.gif", "", "", {4, 4, 5, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands + c.file);
        Folder folder;
        const ReplayRun run =
            run_replay("reshape 64 48\n" + drag_to_cell(3, 3) + c.commands + "video 24 " +
                       (folder / c.file) + "\n");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Probe found = probe(folder / c.file);
        EXPECT_EQ(found.frames, "24");
        if (!c.rate.empty()) {
            EXPECT_EQ(found.rate, c.rate);
        }
        if (!c.rate_control.empty()) {
            EXPECT_EQ(x264_rate_control(folder / c.file), c.rate_control);
        }
        if (!c.gif_delays.empty()) {
            const std::vector<int> delays = gif_delays(folder / c.file);
            ASSERT_GE(delays.size(), 6u);
            EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 6), c.gif_delays);
        }
    }
}

// Quality reaches VP9 and WebP too: a better quality makes a larger file of the same pictures.
TEST(ReplayVideo, HigherQualityMakesLargerVp9AndWebp) {
    for (const std::string file : {"clip.webm", "clip.webp"}) {
        SCOPED_TRACE(file);
        Folder folder;
        std::size_t sizes[2] = {};
        for (int better = 0; better < 2; ++better) {
            const ReplayRun run = run_replay(STIRRED + "video_quality " + (better ? "95" : "5") +
                                             "\nvideo 20 " + (folder / file) + "\n");
            ASSERT_EQ(run.exit_status, 0) << run.err;
            sizes[better] = read_file(folder / file).size();
        }
        EXPECT_GT(sizes[1], 2 * sizes[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// Progress

// gas-replay with its standard error on a terminal (a pseudo-terminal made by `script`) and its
// standard output into a file: what the terminal showed, and what went to the file.
struct TerminalRun {
    std::string terminal, out;
    int exit_status;
};

TerminalRun run_on_terminal(const Folder& folder, const std::string& script,
                            const std::string& options = "") {
    write_file(folder / "script.txt", script);
    const std::string command = std::string(GAS_REPLAY_PATH) + " " + options + " " +
                                (folder / "script.txt") + " >" + (folder / "out.txt");
    const ReplayRun run = run_program({"script", "--quiet", "--return", "--command", command,
                                       "/dev/null"});
    return {run.out, read_file(folder / "out.txt"), run.exit_status};
}

// While a video or a long `frame N` runs, one line on the terminal is rewritten in place and
// cleared at the end: nothing on standard output, nothing with --quiet, nothing for a short
// `frame N`, and nothing through a pipe. The rate and the time left come only once a few seconds
// of frames have been timed: never on the first line (ReplayVideo.CtrlC... sees them come).
// attention: a `frame N` shows its line only after a second, which no count of frames lasts on
// every machine: the long one runs on one thread at 256 x 256 (about 0.5 ms a frame here), and
// twice as many frames again, up to 16 times, while a faster machine finishes it before then.
TEST(ReplayProgress, OneLineOnATerminalRewrittenInPlaceAndClearedAtTheEnd) {
    Folder folder;
    const std::string video = STIRRED + "video 300 " + (folder / "clip.mp4") + "\nstate\n";
    const std::string clear = "\r\033[K";
    const std::string slow_frames = "--grid 256 --threads 1";
    struct Case {
        std::string name, script, options, shown; // shown: "" when no line may appear
    };
    const std::vector<Case> cases = {
        {"video", video, "", "video: "},
        {"long frame", RESHAPE + "frame 2000\nstate\n", slow_frames, "frame: "},
        {"short frame", RESHAPE + "frame 10\nstate\n", "", ""},
        {"quiet video", video, "--quiet", ""},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run = run_on_terminal(folder, c.script, c.options);
        for (long long frames = 4000; c.name == "long frame" && run.terminal.empty() &&
                                      frames <= 32000;
             frames *= 2) {
            c.script = RESHAPE + "frame " + std::to_string(frames) + "\nstate\n";
            run = run_on_terminal(folder, c.script, c.options);
        }
        ASSERT_EQ(run.exit_status, 0) << run.terminal;
        // attention: through a pipe the run prints nothing until its end, which under a
        // sanitizer on a busy machine came after more than a minute, while the same run on the
        // terminal just before had taken under 20 s: it may stay silent for ten minutes.
        RunPlace silent_for_long;
        silent_for_long.silence_limit_ms = 600000;
        std::istringstream option_words(c.options);
        const ReplayRun piped = run_replay(c.script, {std::istream_iterator<std::string>(option_words),
                                                      std::istream_iterator<std::string>()},
                                           silent_for_long);
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(run.out, piped.out) << "standard output changed";
        if (c.shown.empty()) {
            EXPECT_EQ(run.terminal, "");
            continue;
        }
        ASSERT_EQ(run.terminal.rfind(clear + c.shown, 0), 0u) << run.terminal;
        EXPECT_EQ(run.terminal.find('\n'), std::string::npos) << "a line ended: " << run.terminal;
        EXPECT_EQ(run.terminal.substr(run.terminal.size() - clear.size()), clear) << "not cleared";
        const std::string first_line =
            run.terminal.substr(clear.size(), run.terminal.find(clear, clear.size()) - clear.size());
        EXPECT_NE(first_line.find(c.name == "video" ? " of 300 pictures" : " frames"),
                  std::string::npos)
            << first_line;
        EXPECT_EQ(first_line.find(" left"), std::string::npos) << "guessed at once: " << first_line;
    }
}

// ---------------------------------------------------------------------------------------------
// Failures

struct FailureCase {
    std::string name, script;
    std::string fake_ffmpeg; // a shell script put first on PATH as ffmpeg; "none": no PATH at all
    std::vector<std::string> message_parts;
};


// Each failure stops the run with exit status 2 and a line error, leaves an existing file with
// its bytes and no temporary file behind. Those that must come before any frame ask for a
// million: running them first would outlast the runner's patience.
TEST(ReplayVideo, FailuresSayWhyAndLeaveNothingBehind) {
    const std::string reshape = "reshape 64 48\n";
    const std::string million = "video 1000000 ";
    const std::vector<FailureCase> cases = {
        {"no ffmpeg",
         reshape + million + "kept.mp4\n",
         "none",
         {"line 2: video needs the ffmpeg program, which is not on PATH: install the Debian "
          "package "
          "\"ffmpeg\"\n"}},
        {"missing folder",
         reshape + million + "no/such/folder/kept.mp4\n",
         "",
         {"line 2: no/such/folder/kept.mp4: cannot create a file in its folder: No such file or "
          "directory\n"}},
        {"unknown extension",
         reshape + million + "kept.avi\n",
         "",
         {"line 2: kept.avi: a video name ends in .mp4, .webm, .webp or .gif\n"}},
        {"no extension",
         reshape + million + "mp4\n",
         "",
         {"line 2: mp4: a video name ends in .mp4, .webm, .webp or .gif\n"}},
        {"ffmpeg failing part-way",
         STIRRED + million + "kept.mp4\n",
         "head -c 100000 >/dev/null\necho 'reading input' >&2\necho 'encoder gave up' >&2\nexit "
         "3\n",
         {"line 6: ffmpeg stopped reading pictures (exit status 3): encoder gave up\n"}},
        {"ffmpeg leaving early with status 0",
         STIRRED + million + "kept.mp4\n",
         "head -c 1000 >/dev/null\n",
         {"line 6: ffmpeg stopped reading pictures (exit status 0)\n"}},
        {"ffmpeg failing at the end",
         STIRRED + "video 3 kept.mp4\n",
         "cat >/dev/null\necho 'cannot finish' >&2\nexit 1\n",
         {"line 6: ffmpeg failed (exit status 1): cannot finish\n"}},
        {"ffmpeg killed",
         STIRRED + million + "kept.webm\n",
         "head -c 1000 >/dev/null\nkill -9 $$\n",
         {"line 6: ffmpeg stopped reading pictures (signal 9)\n"}},
        // As Debian's ffmpeg does on a full disk: a file written in part, the error said, status 0.
        // Its message is escaped like the script's words.
        {"ffmpeg reporting an error with status 0",
         STIRRED + "video 3 kept.mp4\n",
         "cat >/dev/null\nfor output; do :; done\necho part > \"${output#file:}\"\n"
         "printf 'Error writing trailer: No space left on device\\033[0m\\n' >&2\n",
         {"line 6: ffmpeg reported an error (exit status 0): Error writing trailer: No space left "
          "on device\\x1b[0m\n"}},
        {"ffmpeg writing nothing with status 0",
         STIRRED + "video 3 kept.mp4\n",
         "cat >/dev/null\n",
         {"line 6: ffmpeg wrote an empty file (exit status 0)\n"}},
        // Each of these before the first frame: a million frames would outlast the runner.
        {"video onto a folder",
         reshape + million + "folder.mp4\n",
         "",
         {"line 2: folder.mp4: not a regular file\n"}},
        {"video onto a named pipe, its name escaped",
         reshape + million + "pipe\x1b.webm\n",
         "",
         {"line 2: pipe\\x1b.webm: not a regular file\n"}},
        {"video name too long",
         reshape + million + std::string(NAME_MAX, 'v') + ".gif\n",
         "",
         {": cannot write: File name too long\n"}},
        {"video into a missing folder, its name escaped",
         reshape + million + "no\x1b/kept.mp4\n",
         "",
         {"line 2: no\\x1b/kept.mp4: cannot create a file in its folder: No such file or "
          "directory\n"}},
        {"snapshot into a missing folder",
         reshape + "snapshot no/kept.png\n",
         "",
         {"line 2: no/kept.png: cannot create a file in its folder: No such file or directory\n"}},
        {"snapshot onto a folder",
         reshape + "snapshot folder.png\n",
         "",
         {"line 2: folder.png: not a regular file\n"}},
        {"snapshot as JPEG", reshape + "snapshot kept.jpg\n", "",
         {"line 2: kept.jpg: a picture name ends in .png\n"}},
        {"snapshot without extension", reshape + "snapshot png\n", "",
         {"line 2: png: a picture name ends in .png\n"}},
        {"video before reshape",
         million + "kept.mp4\n",
         "",
         {"line 1: video needs a window of 1 to 8192 pixels a side (reshape first), not 0x0\n"}},
        {"snapshot before reshape",
         "snapshot kept.png\n",
         "",
         {"line 1: snapshot needs a window of 1 to 8192 pixels a side (reshape first), not 0x0\n"}},
        {"zero width", "reshape 0 5\nsnapshot kept.png\n", "", {"(reshape first), not 0x5\n"}},
        {"negative height",
         "reshape 5 -1\n" + million + "kept.mp4\n",
         "",
         {"(reshape first), not 5x-1\n"}},
        {"too wide", "reshape 8193 5\nsnapshot kept.png\n", "", {"(reshape first), not 8193x5\n"}},
        {"too high",
         "reshape 5 8193\n" + million + "kept.mp4\n",
         "",
         {"(reshape first), not 5x8193\n"}},
        {"no frames", reshape + "video 0 kept.mp4\n", "", {"line 2: number out of range: 0 (from 1 to 1000000)\n"}},
        {"too many frames",
         reshape + "video 1000001 kept.mp4\n",
         "",
         {"line 2: number out of range: 1000001 (from 1 to 1000000)\n"}},
        {"frames not a number",
         reshape + "video kept.mp4\n",
         "",
         {"line 2: not a whole number: kept.mp4\n"}},
        {"no video name", reshape + "video 5 \n", "", {"line 2: missing file name after video\n"}},
        {"no arguments", reshape + "video\n", "", {"line 2: missing argument to video\n"}},
        {"rate zero", reshape + "video_rate 0\n", "", {"line 2: number out of range: 0 (from 1 to 240)\n"}},
        {"rate too high",
         reshape + "video_rate 241\n",
         "",
         {"line 2: number out of range: 241 (from 1 to 240)\n"}},
        {"rate not a number", reshape + "video_rate 60.5\n", "", {"line 2: not a whole number: 60.5\n"}},
        {"rate missing", reshape + "video_rate\n", "", {"line 2: missing argument to video_rate\n"}},
        {"quality below zero",
         reshape + "video_quality -1\n",
         "",
         {"line 2: number out of range: -1 (from 0 to 100)\n"}},
        {"quality too high",
         reshape + "video_quality 101\n",
         "",
         {"line 2: number out of range: 101 (from 0 to 100)\n"}},
        {"quality with extra", reshape + "video_quality 5 6\n", "", {"line 2: extra argument to video_quality\n"}},
        {"picture folder missing",
         reshape + million + "no/such/folder/\n",
         "",
         {"line 2: no/such/folder/: cannot use the folder: No such file or directory\n"}},
        {"picture folder a file",
         reshape + million + "kept.png/\n",
         "",
         {"line 2: kept.png/: cannot use the folder: Not a directory\n"}},
        {"no snapshot name",
         reshape + "snapshot\n",
         "",
         {"line 2: missing file name after snapshot\n"}},
    };
    std::vector<FailureCase> all = cases;
    // As root, onto a copy of /dev/full made here: a mistake replaces this copy, not the device.
    if (geteuid() == 0)
        all.push_back({"snapshot onto a device", reshape + "snapshot device.png\n", "",
                       {"line 2: device.png: not a regular file\n"}});
    for (const FailureCase& c : all) {
        SCOPED_TRACE(c.name);
        Folder folder, tools;
        for (const char* kept :
             {"kept.mp4", "kept.webm", "kept.avi", "kept.MP4", "kept.png", "kept.jpg"})
            write_file(folder / kept, OLD_BYTES);
        fs::create_directory(folder / "folder.mp4");
        fs::create_directory(folder / "folder.png");
        ASSERT_EQ(mkfifo((folder / "pipe\x1b.webm").c_str(), 0600), 0) << std::strerror(errno);
        if (geteuid() == 0) {
            ASSERT_EQ(mknod((folder / "device.png").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        }
        const std::vector<std::string> before = folder.names();
        RunPlace place{folder.path.string(), {}};
        if (c.fake_ffmpeg == "none")
            place.environment.push_back("PATH=" + (tools / "empty"));
        else if (!c.fake_ffmpeg.empty()) {
            write_file(tools / "ffmpeg", "#!/bin/sh\n" + c.fake_ffmpeg, true);
            place.environment.push_back("PATH=" + tools.path.string() + ":" + std::getenv("PATH"));
        }
        const ReplayRun run = run_replay(c.script + "state\n", {}, place);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("gas-replay: line ", 0), 0u) << run.err;
        for (const std::string& part : c.message_parts)
            EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        EXPECT_EQ(folder.names(), before);
        for (const std::string& name : before) {
            if (name.rfind("kept.", 0) == 0) {
                EXPECT_EQ(read_file(folder / name), OLD_BYTES) << name;
            }
        }
        EXPECT_TRUE(fs::is_empty(folder / "folder.mp4") && fs::is_empty(folder / "folder.png"));
        EXPECT_TRUE(fs::is_fifo(folder / "pipe\x1b.webm"));
        if (geteuid() == 0) {
            EXPECT_TRUE(fs::is_character_file(folder / "device.png"));
        }
    }
}

// The real ffmpeg behind a script that notes its process id in `pid_file`, in `tools`.
void noting_ffmpeg(const Folder& tools, const std::string& pid_file) {
    write_file(tools / "ffmpeg",
               "#!/bin/sh\necho $$ > '" + pid_file + "'\nPATH='" + std::getenv("PATH") +
                   "' exec ffmpeg \"$@\"\n",
               true);
}

// True once the video into `folder` has written something: a temporary .mp4 file that is not
// empty, or a picture of a folder video.
bool video_begun(const fs::path& folder) {
    std::error_code gone; // the run may remove its file meanwhile
    for (const auto& entry : fs::recursive_directory_iterator(folder, gone)) {
        const std::string name = entry.path().filename().string();
        const auto size = fs::file_size(entry.path(), gone);
        const bool video = name[0] == '.' && name.find(".mp4.") != std::string::npos;
        if (!gone && size > 0 && (video || name.rfind("frame-", 0) == 0)) return true;
    }
    return false;
}

// The names under `folder` (in subfolders too) that start with a dot: temporary files, also while
// a run adds and removes them.
std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code gone;
    for (fs::recursive_directory_iterator entry(folder, gone), end; !gone && entry != end;
         entry.increment(gone))
        if (entry->path().filename().string()[0] == '.') found.push_back(entry->path().string());
    return found;
}

// Fails the test when the ffmpeg noted in `pid_file` still runs or was left to this process.
// attention: this process takes in orphans meanwhile (PR_SET_CHILD_SUBREAPER), so an ffmpeg that
// the run left running, or did not wait for, is its child.
void expect_ffmpeg_gone(const std::string& pid_file) {
    const pid_t ffmpeg = std::atoi(read_file(pid_file).c_str());
    if (ffmpeg <= 0) return;
    const pid_t left = waitpid(ffmpeg, nullptr, WNOHANG);
    EXPECT_TRUE(left < 0 && errno == ECHILD) << "ffmpeg outlived the run";
    if (left >= 0) {
        kill(ffmpeg, SIGKILL);
        waitpid(ffmpeg, nullptr, 0);
    }
}

// A signal during a long video, however it comes, stops ffmpeg, removes the temporary files and
// ends the run as the signal does by default, leaving the file that was there as it was. The
// signal comes once the video has written part of its file. Through `setsid` gas-replay leads a
// process group of its own, which a signal to the group reaches whole; a folder video keeps the
// whole pictures it made; `timeout` sends its
// signal on to gas-replay and to its group, so gas-replay gets it twice.
TEST(ReplayVideo, SignalDuringAVideoStopsFfmpegAndLeavesNothingBehind) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string snapshots;
    for (int k = 0; k < 20; ++k) snapshots += "snapshot s" + std::to_string(k) + ".png\n";
    struct Delivery {
        std::string name;
        std::vector<std::string> launcher, options; // before and after gas-replay's path
        int signal_number;
        bool to_group;
        int times;
        std::string before_video, video; // the commands before the video, and its file
    };
    const std::vector<Delivery> deliveries = {
        {"SIGTERM", {}, {}, SIGTERM, false, 1, "", "kept.mp4"},
        {"SIGINT", {}, {}, SIGINT, false, 1, "", "kept.mp4"},
        {"SIGHUP", {}, {}, SIGHUP, false, 1, "", "kept.mp4"},
        {"SIGHUP to the group", {"setsid"}, {}, SIGHUP, true, 1, "", "kept.mp4"},
        {"two SIGINTs to the group", {"setsid"}, {}, SIGINT, true, 2, "", "kept.mp4"},
        {"SIGTERM through timeout", {"timeout", "120"}, {}, SIGTERM, false, 1, "", "kept.mp4"},
        {"SIGTERM after 20 snapshots", {}, {}, SIGTERM, false, 1, snapshots, "kept.mp4"},
        {"SIGTERM during a folder video on 40 threads", {}, {"--draw-threads", "40"}, SIGTERM,
         false, 1, "reshape 400 300\n", "pngs/"},
    };
    for (const Delivery& d : deliveries) {
        SCOPED_TRACE(d.name);
        Folder folder, tools;
        write_file(folder / "kept.mp4", OLD_BYTES);
        fs::create_directory(folder / "pngs");
        const std::string pid_file = tools / "ffmpeg.pid";
        noting_ffmpeg(tools, pid_file);
        std::vector<std::string> argv = d.launcher;
        argv.push_back(GAS_REPLAY_PATH);
        argv.insert(argv.end(), d.options.begin(), d.options.end());
        bool sent = false;
        std::chrono::steady_clock::time_point begun{};
        const ReplayRun run = run_program(
            argv, "reshape 64 48\nkey a\n" + d.before_video + "video 1000000 " + d.video + "\n",
            {folder.path.string(), {"PATH=" + tools.path.string() + ":" + std::getenv("PATH")}},
            [&](pid_t replay) {
                if (sent || !video_begun(folder.path)) return;
                // A folder video's signal waits for more temporary files at once than the first
                // block of notes holds (16), for 10 s at most.
                const auto now = std::chrono::steady_clock::now();
                if (begun == std::chrono::steady_clock::time_point{}) begun = now;
                if (d.video == "pngs/" && temporary_files(folder.path / "pngs").size() <= 16) {
                    if (now - begun < std::chrono::seconds(10)) return;
                    // attention: then the case covers no more than the first block of notes.
                    RecordProperty("signal_before_17_temporary_files", "yes");
                    std::printf("the folder video had at most 16 temporary files after 10 s: "
                                "signalled with fewer\n");
                }
                for (int k = 0; k < d.times; ++k)
                    sent = kill(d.to_group ? -replay : replay, d.signal_number) == 0;
            });
        ASSERT_TRUE(sent) << run.err;
        EXPECT_EQ(run.signal, d.signal_number) << run.err;
        EXPECT_EQ(temporary_files(folder.path), std::vector<std::string>{});
        EXPECT_EQ(read_file(folder / "kept.mp4"), OLD_BYTES);
        if (d.before_video == snapshots) {
            EXPECT_EQ(folder.names().size(), 22u); // kept.mp4, pngs and the snapshots
        }
        // A folder video keeps what it made: frame-000001.png on, none missing, each whole.
        std::vector<std::string> pictures;
        for (const auto& entry : fs::directory_iterator(folder / "pngs"))
            pictures.push_back(entry.path().filename().string());
        std::sort(pictures.begin(), pictures.end());
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "frame-%06zu.png", k + 1);
            EXPECT_EQ(pictures[k], expected);
            EXPECT_EQ(read_png(folder / ("pngs/" + pictures[k])).width, 400);
        }
        expect_ffmpeg_gone(pid_file);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// gas-replay killed outright (SIGKILL, which no handler sees) during a video: its ffmpeg ends
// with it, killed, rather than going on to finish a video of the pictures it was given.
TEST(ReplayVideo, FfmpegEndsWhenGasReplayIsKilled) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); // ffmpeg, orphaned, is then the test's to wait for
    Folder folder, tools;
    const std::string pid_file = tools / "ffmpeg.pid";
    noting_ffmpeg(tools, pid_file);
    pid_t ffmpeg = 0;
    const ReplayRun run = run_program(
        {GAS_REPLAY_PATH}, "reshape 64 48\nkey a\nvideo 1000000 clip.mp4\n",
        {folder.path.string(), {"PATH=" + tools.path.string() + ":" + std::getenv("PATH")}},
        [&](pid_t replay) {
            if (ffmpeg > 0 || !video_begun(folder.path)) return;
            ffmpeg = std::atoi(read_file(pid_file).c_str());
            // attention: the end of its input would end ffmpeg too, and on a busy machine it can
            // see that first; stopped until gas-replay is gone, it can end only by the signal.
            kill(ffmpeg, SIGSTOP);
            kill(replay, SIGKILL);
        });
    EXPECT_EQ(run.signal, SIGKILL) << run.err;
    ASSERT_GT(ffmpeg, 0);
    kill(ffmpeg, SIGCONT);
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ended = waitpid(ffmpeg, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(ffmpeg, SIGKILL);
        waitpid(ffmpeg, nullptr, 0);
        ADD_FAILURE() << "ffmpeg outlived gas-replay by 10 s";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The signal masks of process `pid`'s threads other than its main one, from /proc: SigBlk's bits.
std::vector<unsigned long long> other_threads_masks(pid_t pid) {
    std::vector<unsigned long long> masks;
    std::error_code gone; // threads come and go
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks, gone)) {
        if (task.path().filename() == std::to_string(pid)) continue;
        std::istringstream status(read_file(task.path() / "status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
    return masks;
}

// The threads the library starts (the solver's workers, the drawing threads, the GL driver's)
// take none of the signals that end a run: those reach the program's own thread, whose handler
// cleans up while nothing else is made.
TEST(ReplayVideo, OnlyTheProgramsOwnThreadTakesSignals) {
    Folder folder;
    std::vector<unsigned long long> masks;
    const ReplayRun run = run_program(
        {GAS_REPLAY_PATH, "--threads", "4", "--draw-threads", "4"},
        "reshape 64 48\nkey a\nsnapshot s.png\nvideo 1000000 kept.mp4\n",
        {folder.path.string(), {}}, [&](pid_t replay) {
            if (!masks.empty() || !video_begun(folder.path)) return;
            masks = other_threads_masks(replay);
            kill(replay, SIGTERM);
        });
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    EXPECT_GE(masks.size(), 3u + 4u) << "the workers and the drawing threads";
    for (const unsigned long long mask : masks)
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            EXPECT_TRUE(mask >> (signal_number - 1) & 1) << strsignal(signal_number) << " open";
}

// The process group of process `pid` (the fifth field of /proc/PID/stat), or 0.
pid_t process_group(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    return group;
}

// What a terminal showed while gas-replay ran long.txt on it in `folder` with `path` as PATH,
// Ctrl-C typed on it once `ready` holds for what it showed (at most two minutes), and how the run
// ended.
struct TypedRun {
    std::string shown;
    bool typed = false;
    int status = 0;
};

TypedRun interrupt_on_terminal(const Folder& folder, const std::string& path,
                               const std::function<bool(const std::string&)>& ready) {
    TypedRun run;
    int terminal = -1;
    const pid_t replay = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (replay < 0) return run;
    if (replay == 0) {
        for (const int signal_number : {SIGINT, SIGPIPE}) signal(signal_number, SIG_DFL);
        if (chdir(folder.path.c_str()) == 0 && setenv("PATH", path.c_str(), 1) == 0)
            execl(GAS_REPLAY_PATH, GAS_REPLAY_PATH, "long.txt", nullptr);
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        if (!run.typed && std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "never ready to type Ctrl-C; killed";
            kill(replay, SIGKILL);
        }
        pollfd poll_terminal{terminal, POLLIN, 0};
        if (poll(&poll_terminal, 1, 5) < 0 && errno != EINTR) break;
        char buffer[4096];
        const ssize_t got = poll_terminal.revents ? read(terminal, buffer, sizeof buffer) : 0;
        if (poll_terminal.revents && got <= 0) break; // EIO: the terminal's last process ended
        run.shown.append(buffer, std::size_t(std::max<ssize_t>(got, 0)));
        if (!run.typed && ready(run.shown)) run.typed = write(terminal, "\x03", 1) == 1;
    }
    close(terminal);
    run.status = wait_for_end(replay);
    return run;
}

// Ctrl-C on the terminal gas-replay runs on reaches its whole foreground process group: ffmpeg
// runs in a group of its own, so the run ends as interrupted (a shell's status 130), not as a
// failing ffmpeg, with nothing left behind and its progress line cleared. Typed as the video
// begins, and once the line shows the rate and the time left, which come only after a few
// seconds of pictures have been timed.
TEST(ReplayVideo, CtrlCOnTheTerminalEndsTheRunAsInterrupted) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string clear = "\r\033[K";
    for (const bool estimated : {false, true}) {
        SCOPED_TRACE(estimated ? "with the time left shown" : "as the video begins");
        Folder folder, tools;
        write_file(folder / "kept.mp4", OLD_BYTES);
        write_file(folder / "long.txt", "reshape 64 48\nkey a\nvideo 1000000 kept.mp4\n");
        const std::string pid_file = tools / "ffmpeg.pid";
        noting_ffmpeg(tools, pid_file);
        pid_t ffmpeg = 0, ffmpeg_group = 0;
        const TypedRun run = interrupt_on_terminal(
            folder, tools.path.string() + ":" + std::getenv("PATH"), [&](const std::string& shown) {
                const bool ready = estimated ? shown.find(" s left") != std::string::npos
                                             : shown.find("video: ") != std::string::npos &&
                                                   video_begun(folder.path);
                if (ready) {
                    ffmpeg = std::atoi(read_file(pid_file).c_str());
                    ffmpeg_group = process_group(ffmpeg);
                }
                return ready;
            });
        EXPECT_GT(ffmpeg, 0);
        EXPECT_EQ(ffmpeg_group, ffmpeg) << "ffmpeg is not in a group of its own";
        ASSERT_TRUE(run.typed) << run.shown;
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT)
            << run.status << run.shown;
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"kept.mp4", "long.txt"}));
        EXPECT_EQ(read_file(folder / "kept.mp4"), OLD_BYTES);
        const std::size_t last_clear = run.shown.rfind(clear);
        ASSERT_NE(last_clear, std::string::npos) << run.shown;
        EXPECT_EQ(run.shown.find("video: ", last_clear), std::string::npos)
            << "line left: " << run.shown;
        const std::size_t first = run.shown.find(clear + "video: ");
        ASSERT_NE(first, std::string::npos) << run.shown;
        const std::string first_line = run.shown.substr(first, run.shown.find(clear, first + 1) - first);
        EXPECT_EQ(first_line.find(" left"), std::string::npos) << "guessed at once: " << first_line;
        if (estimated) {
            const std::size_t last_line = run.shown.rfind(clear + "video: ");
            EXPECT_NE(run.shown.find(" a second, ", last_line), std::string::npos) << run.shown;
        }
        expect_ffmpeg_gone(pid_file);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A signal that whoever started the run ignored (nohup, a shell's `trap ''`) stays ignored: the
// video goes on to its end.
TEST(ReplayVideo, IgnoredSignalsStayIgnoredDuringAVideo) {
    Folder folder;
    bool sent = false;
    const ReplayRun run = run_program(
        {"bash", "-c", "trap '' TERM HUP INT; exec \"$0\" --quiet", GAS_REPLAY_PATH},
        "reshape 64 48\nkey a\nvideo 240 clip.mp4\n", {folder.path.string(), {}},
        [&](pid_t replay) {
            if (sent || !video_begun(folder.path)) return;
            for (const int signal_number : {SIGTERM, SIGHUP, SIGINT})
                sent = kill(replay, signal_number) == 0;
        });
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(probe(folder / "clip.mp4").frames, "240");
}

// A folder video stops at the frame that cannot be written, whatever its drawing threads had
// begun after it: the frames before it are kept, and the error says so; none after it, and
// nothing temporary.
TEST(ReplayVideo, AFolderVideoStopsAtTheFrameThatFails) {
    for (const std::string threads : {"1", "4", "32"}) {
        SCOPED_TRACE(threads + " drawing threads");
        Folder folder;
        fs::create_directories(folder.path / "pngs" / "frame-000003.png");
        const ReplayRun run =
            run_program({GAS_REPLAY_PATH, "--draw-threads", threads},
                        "reshape 64 48\nkey a\nvideo 100 pngs/\n", {folder.path.string(), {}});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, "gas-replay: line 3: pngs/frame-000003.png: not a regular file; the "
                           "pictures made before it, frame-000001.png to frame-000002.png, are "
                           "kept in pngs/\n");
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder.path / "pngs"))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"frame-000001.png", "frame-000002.png",
                                                  "frame-000003.png"}));
    }
}

// A caller may start gas-replay with SIGCHLD ignored, which it inherits; the kernel would then
// reap ffmpeg unseen and leave no exit status. A failing ffmpeg must still fail the video and
// leave the existing file as it was.
TEST(ReplayVideo, FailingFfmpegFailsTheVideoAlsoWithChildSignalsIgnored) {
    Folder folder, tools;
    write_file(folder / "kept.mp4", OLD_BYTES);
    write_file(tools / "ffmpeg", "#!/bin/sh\ncat >/dev/null\necho 'cannot finish' >&2\nexit 1\n",
               true);
    const RunPlace place{folder.path.string(),
                         {"PATH=" + tools.path.string() + ":" + std::getenv("PATH")}};
    const ReplayRun run = run_program({"bash", "-c", "trap '' CHLD; exec \"$0\"", GAS_REPLAY_PATH},
                                      "reshape 64 48\nvideo 3 kept.mp4\n", place);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "gas-replay: line 2: ffmpeg failed (exit status 1): cannot finish\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"kept.mp4"});
    EXPECT_EQ(read_file(folder / "kept.mp4"), OLD_BYTES);
}

} // namespace

// Names as users write them: the extensions of pictures, videos and fields in any case; an
// export to a name with another extension is refused, writing nothing, and one with none taken.
TEST(ReplayNames, ExtensionsInAnyCaseAndFieldsOnlyUnderNpyNames) {
    struct Case {
        std::string command, file, error; // error: "" when the file is written
    };
    const std::string npy_only = ": export writes NumPy's .npy format, so the name ends in .npy "
                                 "(numpy.savetxt makes text of the loaded field)";
    const std::vector<Case> cases = {
        {"snapshot", "shot.Png", ""},
        {"snapshot", "SHOT.PNG", ""},
        {"snapshot", "shot.jpg", "shot.jpg: a picture name ends in .png"},
        {"video 2", "clip.WebM", ""},
        {"video 2", "clip.mkv", "clip.mkv: a video name ends in .mp4, .webm, .webp or .gif"},
        {"export density", "D.NPY", ""},
        {"export density", "density", ""},
        {"export density", ".hidden", ""},
        {"export density", "d.txt", "d.txt" + npy_only},
        {"export density", "run.1/d.csv", "run.1/d.csv" + npy_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.file);
        Folder folder;
        fs::create_directory(folder.path / "run.1");
        const ReplayRun run = run_replay("reshape 64 48\n" + c.command + " " + c.file + "\n", {},
                                         {folder.path.string(), {}});
        if (c.error.empty()) {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(fs::is_regular_file(folder.path / c.file));
        } else {
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.err, "gas-replay: line 2: " + c.error + "\n");
            EXPECT_FALSE(fs::exists(folder.path / c.file));
        }
    }
}
