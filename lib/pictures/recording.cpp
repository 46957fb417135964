// record_video: the session's pictures into a video or a folder of PNG files.
//
// A video runs its frames on the calling thread, which copies what each picture shows into a
// ring of slots and runs ahead of the drawing; worker threads, each with an offscreen context of
// its own, take the slots in frame order, draw and read them back; the calling thread hands the
// pictures to ffmpeg in frame order and frees their slots for the frames after them.
#include "file_errors.h"
#include "memory_error.h"
#include "gas-solver/pictures.h"
#include "offscreen.h"
#include "png_file.h"
#include "signal_mask.h"
#include "video.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <new>

namespace {

constexpr int RGB_BYTES = 3;
constexpr int SLOTS_PER_CONTEXT = 2; // one drawn while the next waits for its context
// The memory a video's drawing may hold: its slots and its contexts' pixels.
constexpr std::size_t DRAWING_MEMORY = std::size_t(256) << 20;
// What a context holds beyond its slots: a colour buffer of 4 bytes a pixel and a read-back of 3.
constexpr std::size_t CONTEXT_BYTES_PER_PIXEL = 4 + RGB_BYTES;
// Measured on 15 cores (docs/video.md): a 500 x 500 video gains little past 6 contexts, which
// with ffmpeg's encoder already fill the machine; one core gets one context.
constexpr int MOST_DEFAULT_CONTEXTS = 6;

[[noreturn]] void refuse(const char* what, long long value, long long lo, long long hi) {
    throw gas::Error(gas::Error::Kind::argument, std::string(what) + " takes " +
                                                     std::to_string(lo) + " to " +
                                                     std::to_string(hi) + ", not " +
                                                     std::to_string(value));
}

void expect_arguments(long long frames, const gas::VideoOptions& options) {
    if (frames < 1 || frames > gas::MAX_VIDEO_FRAMES)
        refuse("a video's frame count", frames, 1, gas::MAX_VIDEO_FRAMES);
    if (options.rate < 1 || options.rate > gas::MAX_VIDEO_RATE)
        refuse("a video's rate", options.rate, 1, gas::MAX_VIDEO_RATE);
    if (options.quality < 0 || options.quality > 100)
        refuse("a video's quality", options.quality, 0, 100);
    if (options.drawing_contexts < 0 || options.drawing_contexts > gas::MAX_DRAWING_CONTEXTS)
        refuse("a video's count of drawing contexts", options.drawing_contexts, 0,
               gas::MAX_DRAWING_CONTEXTS);
}

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// What one frame's picture needs: the fields it shows, copied, and the settings that shape it.
struct Slot {
    std::vector<float> density, velocity_x, velocity_y; // the velocities only when shown
    gas::View view{};                                     // into the copies above
    std::vector<unsigned char> rgb;                       // the picture, once drawn
    AtomicFile file{};            // into a folder: the picture's file, until put in place
    std::exception_ptr failure;   // why it could not be drawn or written
    bool drawn = false;

    // Copies what `from` shows into the slot; the slot's view then reads the copies.
    void fill(const gas::View& from);
};

std::size_t field_bytes(const gas::View& view) {
    const std::size_t cells = std::size_t(view.grid) * std::size_t(view.grid);
    return cells * sizeof(float) * (view.show_vectors ? 3 : 1);
}

std::size_t picture_bytes(const gas::View& view) {
    return std::size_t(view.width) * std::size_t(view.height) * RGB_BYTES;
}

void Slot::fill(const gas::View& from) {
    const std::size_t cells = std::size_t(from.grid) * std::size_t(from.grid);
    view = from;
    density.assign(from.density, from.density + cells);
    view.density = density.data();
    if (from.show_vectors) {
        velocity_x.assign(from.velocity_x, from.velocity_x + cells);
        velocity_y.assign(from.velocity_y, from.velocity_y + cells);
    }
    view.velocity_x = from.show_vectors ? velocity_x.data() : nullptr;
    view.velocity_y = from.show_vectors ? velocity_y.data() : nullptr;
    failure = nullptr;
    drawn = false;
}

// The contexts to draw on: as many as asked, or as the machine has cores for, and fewer when
// their slots and pixels would hold more than DRAWING_MEMORY; at least one.
int contexts_for(const gas::View& view, int requested) {
    const int wanted = requested > 0 ? requested : std::min(usable_cores(), MOST_DEFAULT_CONTEXTS);
    const std::size_t pixels = std::size_t(view.width) * std::size_t(view.height);
    const std::size_t each = SLOTS_PER_CONTEXT * (picture_bytes(view) + field_bytes(view)) +
                             CONTEXT_BYTES_PER_PIXEL * pixels;
    return int(std::max<std::size_t>(1, std::min<std::size_t>(wanted, DRAWING_MEMORY / each)));
}

// Where the pictures go: ffmpeg's input, or a folder of PNG files written by the workers.
struct Destination {
    std::unique_ptr<Video> video; // null for a folder
    std::string folder;           // ends in '/'
};

// Writes frame `frame`'s picture into `file` under its temporary name in `folder`.
void write_picture_file(const std::string& folder, long long frame, const gas::Picture& picture,
                        AtomicFile& file) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", frame + 1);
    const std::string path = folder + name;
    if (!write_png_uncommitted(path.c_str(), picture, file))
        throw_file_error(path.c_str(), file.error, file.error_number);
}

// Puts a frame's file in place; throws the file error when it cannot.
void commit_picture_file(AtomicFile& file) {
    if (atomic_commit(file)) return;
    atomic_abandon(file);
    throw_file_error(file.path, file.error, file.error_number);
}

// The ring and its drawing threads. The calling thread fills slots and takes drawn ones in frame
// order; the workers draw filled ones in frame order. Into a folder, a worker writes a frame's
// file under its temporary name and the calling thread puts the files in place in frame order,
// so that a frame that fails ends the folder's frames there: the workers stop, and the files of
// the frames after it are removed.
class Drawing {
  public:
    Drawing(gas::Offscreen& offscreen, int contexts, const std::string& folder)
        : slots_(std::size_t(SLOTS_PER_CONTEXT) * contexts), ring_(static_cast<long long>(slots_.size())),
          folder_(folder) {
        workers_.reserve(std::size_t(contexts)); // attention: none of them is started if this fails
        const SignalsBlocked blocked; // for the threads started here
        try {
            workers_.emplace_back([this, &offscreen] { draw_until_stopped(offscreen); });
        } catch (const std::system_error& e) {
            throw gas::Error(gas::Error::Kind::external,
                             std::string("cannot start a thread to draw on: ") + e.what());
        }
        try {
            for (int k = 1; k < contexts; ++k)
                workers_.emplace_back([this, &offscreen] { draw_on_own_context(offscreen.renderer()); });
        } catch (const std::system_error&) {
            // attention: fewer threads than asked still draw every slot, only more slowly.
        }
    }

    ~Drawing() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        for (Slot& slot : slots_) atomic_abandon(slot.file);
    }

    bool has_room() const { return filled_ - taken_ < ring_; }

    // Copies `view` into the next free slot and lets a worker draw it.
    void fill(const gas::View& view) {
        slots_[std::size_t(filled_ % ring_)].fill(view);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++filled_;
        }
        work_.notify_one();
    }

    // The oldest filled frame's picture, once drawn; throws what drawing it threw.
    gas::Picture next_picture() {
        Slot& slot = slots_[std::size_t(taken_ % ring_)];
        std::unique_lock<std::mutex> lock(mutex_);
        drawn_.wait(lock, [&] { return slot.drawn; });
        if (slot.failure) std::rethrow_exception(slot.failure);
        if (!folder_.empty()) commit_picture_file(slot.file);
        return {slot.view.width, slot.view.height, slot.rgb.data()};
    }

    // Frees the oldest slot for a later frame.
    void release_picture() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++taken_;
    }

  private:
    // A worker whose context cannot even be had leaves its share to the others.
    void draw_on_own_context(gas::Renderer renderer) noexcept {
        try {
            gas::Offscreen own(renderer);
            draw_until_stopped(own);
        } catch (const std::bad_alloc&) {
        }
    }

    void draw_until_stopped(gas::Offscreen& offscreen) {
        for (;;) {
            long long frame;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return stopping_ || (!failed_ && claimed_ < filled_); });
                if (stopping_) return;
                frame = claimed_++;
            }
            Slot& slot = slots_[std::size_t(frame % ring_)];
            draw(offscreen, frame, slot);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.drawn = true;
                failed_ = failed_ || slot.failure;
            }
            drawn_.notify_one();
        }
    }

    void draw(gas::Offscreen& offscreen, long long frame, Slot& slot) {
        try {
            const gas::Picture picture = offscreen.picture(slot.view, "video");
            if (!folder_.empty()) {
                write_picture_file(folder_, frame, picture, slot.file);
                return;
            }
            slot.rgb.assign(picture.rgb, picture.rgb + picture_bytes(slot.view));
        } catch (...) {
            slot.failure = std::current_exception();
        }
    }

    std::vector<Slot> slots_;
    const long long ring_; // slots_.size()
    const std::string folder_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_, drawn_;
    // Frames counted from the video's start: those copied into slots, taken by a worker, and
    // handed on (whose slots are free). A slot's contents belong to the calling thread before
    // `filled_` counts it and after `taken_` does, to one worker in between.
    long long filled_ = 0, claimed_ = 0, taken_ = 0;
    bool stopping_ = false;
    bool failed_ = false; // a frame could not be drawn or written: none after it is
};

// Error::Kind::file unless `path` names an existing folder.
void expect_folder(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) {
        const int error = errno;
        throw_file_error(path, (std::string("cannot use the folder: ") + std::strerror(error)).c_str(),
                         error);
    }
    if (!S_ISDIR(status.st_mode)) throw_file_error(path, "not a folder", ENOTDIR);
}

Destination open_destination(const char* path, const gas::View& view,
                             const gas::VideoOptions& options) {
    Destination destination;
    const std::size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/') {
        expect_folder(path);
        destination.folder = path;
        return destination;
    }
    destination.video = std::make_unique<Video>();
    Video& video = *destination.video;
    if (!video_begin(video, path, view.width, view.height, options))
        // attention: the message holds FILE and ffmpeg's last words, both from outside: shown escaped
        throw gas::Error(video.kind, gas::shown(video.error), video.file.error_number, path);
    return destination;
}

// Calls progress->end() when the run stops, however it stops.
struct ProgressEnd {
    gas::Progress* progress;
    ~ProgressEnd() {
        if (progress) progress->end();
    }
};

// Runs the frames into `drawing`, handing each picture to ffmpeg when there is a video, until
// all are done or ffmpeg stops reading (its status then says why); `done` counts the pictures
// handed on, or put in the folder.
void run_frames(gas::Session& session, long long frames, Drawing& drawing, Video* video,
                gas::Progress* progress, long long& done) {
    long long filled = 0;
    while (done < frames) {
        for (; filled < frames && drawing.has_room(); ++filled) {
            session.run_frame();
            drawing.fill(view_of(session));
        }
        const gas::Picture picture = drawing.next_picture();
        if (video && !video_add(*video, picture)) return;
        drawing.release_picture();
        ++done;
        if (progress) progress->advance(done);
    }
}

// A folder video that failed keeps the pictures it had put in place: `error`, saying which.
gas::Error with_pictures_kept(const gas::Error& error, const std::string& folder, long long kept) {
    std::string message = error.what();
    if (kept > 0) {
        char pictures[80];
        std::snprintf(pictures, sizeof pictures, "%s%06lld.png",
                      kept > 1 ? "frame-000001.png to frame-" : "frame-", kept);
        message += "; the pictures made before it, " + std::string(pictures) + ", are kept in " +
                   gas::shown(folder.c_str());
    }
    return gas::Error(error.kind(), message, error.error_number(), error.path());
}

} // namespace

namespace gas {

void record_video(Offscreen& offscreen, Session& session, long long frames, const char* path,
                  const VideoOptions& options) {
    const View first = view_of(session);
    expect_picture_size(first, "video");
    expect_arguments(frames, options);
    Destination destination = open_destination(path, first, options);
    Video* video = destination.video.get();
    long long done = 0;
    try {
        if (options.progress) options.progress->begin("video", frames);
        const ProgressEnd progress_end{options.progress};
        Drawing drawing(offscreen, contexts_for(first, options.drawing_contexts),
                        destination.folder);
        run_frames(session, frames, drawing, video, options.progress, done);
    } catch (const std::bad_alloc&) {
        if (video) video_abandon(*video);
        const std::size_t slots = std::size_t(SLOTS_PER_CONTEXT) *
                                  std::size_t(contexts_for(first, options.drawing_contexts));
        throw_memory_error("drawing the video's pictures",
                           slots * (picture_bytes(first) + field_bytes(first)));
    } catch (const Error& error) {
        if (!video) throw with_pictures_kept(error, destination.folder, done);
        video_abandon(*video);
        throw;
    } catch (...) {
        if (video) video_abandon(*video);
        throw;
    }
    if (video && !video_finish(*video))
        throw Error(video->kind, shown(video->error), video->file.error_number, path);
}

} // namespace gas
