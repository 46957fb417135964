// gas_solver: the library's sessions in Python. A Session holds a gas::Session, its offscreen
// pictures and a gas::Script; each method is a gas-replay command, with its words, checks and
// messages. Fields are NumPy views of the solver's own memory.
#include "gas-solver/files.h"
#include "gas-solver/script.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace py = pybind11;

namespace {

[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// A file error's message without the file name it starts with (after "line L: ", in a script),
// which Python shows after the message itself: "[Errno 2] cannot ...: 'x.ckpt'".
std::string without_file_name(const gas::Error& error) {
    std::string message = error.what();
    const std::string named = gas::shown(error.path().c_str()) + ": ";
    std::size_t at = 0;
    if (message.compare(0, 5, "line ") == 0 && message.find(": ") != std::string::npos)
        at = message.find(": ") + 2;
    if (message.compare(at, named.size(), named) == 0)
        message.erase(at, named.size());
    return message;
}

// The Python exception of the library's error: ValueError, OSError, MemoryError, RuntimeError.
// An OSError carries errno and the file name when the system gave an error number; a file that
// is at fault itself (damaged, no checkpoint) has none, and its OSError only the message, which
// names the file (a file name without errno would make Python print "[Errno None] None").
[[noreturn]] void raise_python(const gas::Error& error) {
    switch (error.kind()) {
    case gas::Error::Kind::argument: raise_python(PyExc_ValueError, error.what());
    case gas::Error::Kind::memory: raise_python(PyExc_MemoryError, error.what());
    case gas::Error::Kind::external: raise_python(PyExc_RuntimeError, error.what());
    case gas::Error::Kind::file: break;
    }
    const auto os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    // With a number, Python picks the subclass for it: FileNotFoundError, PermissionError, ...
    const py::object exception =
        error.error_number() == 0
            ? os_error(error.what())
            : os_error(error.error_number(), without_file_name(error),
                       py::module_::import("os").attr("fsdecode")(py::bytes(error.path())));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// `text` as the library takes it: refused with Python's own words when it holds a NUL byte,
// which would end it early.
const std::string& without_nul(const std::string& text) {
    if (text.find('\0') != std::string::npos) raise_python(PyExc_ValueError, "embedded null byte");
    return text;
}

// A file name (str, bytes or os.PathLike) as the bytes the system gets, as open() takes it.
std::string file_name(const py::object& path) {
    return without_nul(py::module_::import("os").attr("fsencode")(path).cast<std::string>());
}

// A whole number (an int, or anything with __index__, as range() takes) in decimal: a word for
// the script, which checks its range with gas-replay's messages.
std::string whole_number(const py::object& value) {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    return py::str(index).cast<std::string>();
}

// A whole number (anything with __index__) as a long long, saturated beyond that range.
long long saturated(const py::object& value) {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    return overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : number;
}

// The grid size, refused as the library refuses it when it does not even fit a C int.
// "area" or "cell" as a brush; anything else is a ValueError, or a TypeError when no str.
gas::Brush brush_argument(const py::object& value) {
    gas::Brush brush = gas::Brush::area;
    if (!py::isinstance<py::str>(value))
        raise_python(PyExc_TypeError, "brush is the str 'area' or 'cell', not " +
                                          py::repr(value).cast<std::string>());
    if (!gas::parse_brush(value.cast<std::string>().c_str(), brush))
        raise_python(PyExc_ValueError,
                     "brush is 'area' or 'cell', not " + py::repr(value).cast<std::string>());
    return brush;
}

int grid_argument(const py::object& value) {
    const long long n = saturated(value);
    if (n > INT_MAX)
        raise_python(PyExc_ValueError, "grid size " + whole_number(value) + ": at most " +
                                           std::to_string(gas::LARGEST_GRID) + " cells a side");
    if (n < INT_MIN)
        raise_python(PyExc_ValueError, "grid size " + whole_number(value) +
                                           ": a grid is even and at least " +
                                           std::to_string(gas::SMALLEST_GRID) + " cells a side");
    return int(n);
}

// A video's rate or quality: the library checks its range, but only a C int reaches it.
int video_setting(const py::object& value, const char* what, int lo, int hi) {
    const long long number = saturated(value);
    if (number < INT_MIN || number > INT_MAX) // in the library's words
        raise_python(PyExc_ValueError, std::string("a video's ") + what + " takes " +
                                           std::to_string(lo) + " to " + std::to_string(hi) +
                                           ", not " + whole_number(value));
    return int(number);
}

// The thread count: None for the default (the library's 0), else 1 to MAX_THREADS.
int threads_argument(const py::object& value) {
    if (value.is_none()) return 0;
    const long long count = saturated(value);
    if (count < 1 || count > gas::MAX_THREADS)
        raise_python(PyExc_ValueError, "thread count " + whole_number(value) + ": from 1 to " +
                                           std::to_string(gas::MAX_THREADS) +
                                           ", or None for the default");
    return int(count);
}

// A memory stream that gathers what a call prints.
class Printed {
  public:
    Printed() : stream_(open_memstream(&buffer_, &size_)) {
        if (!stream_) throw std::bad_alloc();
    }
    ~Printed() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    Printed(const Printed&) = delete;
    Printed& operator=(const Printed&) = delete;

    std::FILE* stream() const noexcept { return stream_; }
    // Empties the stream.
    void clear() noexcept { std::rewind(stream_); }
    // What was printed since the last clear; bad_alloc when the stream could not hold it.
    // attention: a memory stream's size is its position at the flush, so a rewind empties it.
    std::string take() {
        const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_);
        std::string text(buffer_, size_);
        clear();
        if (failed) throw std::bad_alloc();
        return text;
    }

  private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// The state a checkpoint holds (settings and the eight fields), kept in memory to put back when
// a call fails after it has run frames.
class SavedState {
  public:
    explicit SavedState(gas::Session& session) : settings_(session.settings()) {
        for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
            const gas::FieldView field = session.simulation().field(f);
            fields_.emplace_back(field.values, field.values + count(field));
        }
    }
    // Puts it back into `session`, whose simulation must be the one it was taken from.
    void restore(gas::Session& session) const {
        session.settings() = settings_;
        for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f)
            std::memcpy(session.simulation().field(f).values, fields_[f].data(),
                        fields_[f].size() * sizeof(float));
    }

  private:
    static std::size_t count(const gas::FieldView& field) {
        return std::size_t(field.rows) * std::size_t(field.columns);
    }
    gas::ViewerSettings settings_;
    std::vector<std::vector<float>> fields_;
};

struct Pixels {
    int width, height;
    std::vector<unsigned char> rgb;
};

// A writable array of `shape` over `data`, whose base owns `owner` and so keeps `data` alive.
template <typename Element, typename Owner>
py::array array_kept_by(Owner owner, Element* data, std::vector<py::ssize_t> shape) {
    auto kept = std::make_unique<Owner>(std::move(owner));
    const py::capsule base(kept.get(), [](void* p) { delete static_cast<Owner*>(p); });
    kept.release();
    return py::array_t<Element>(std::move(shape), data, base);
}

// Set when the interpreter ends (at exit, once the other threads Python waits for are done):
// from then on calls on other threads stop at their next frame and no longer take the GIL.
std::atomic<bool> interpreter_ending{false};
// How long the interpreter's end waits for calls on other threads to stop: a frame, a picture
// or a save, far longer than any of them takes, but no hang if one never comes back.
constexpr std::chrono::seconds LONGEST_WAIT_AT_EXIT{10};
// The calls running without the GIL, which the interpreter's end waits for.
std::atomic<int> calls_away{0};
// What stops a call on another thread at the interpreter's end; never reaches Python.
struct InterpreterEnding {};

// The GIL let go while the library works, taken again after.
// attention: a thread that comes back once the interpreter is ending (a daemon thread's video at
// exit) must not take it: Python would end the thread by unwinding its stack through C++ code
// that cannot be unwound so, and abort. It sleeps until the process ends instead.
class GilReleased {
  public:
    explicit GilReleased(bool main_thread) : main_thread_(main_thread), state_(PyEval_SaveThread()) {
        calls_away.fetch_add(1);
    }
    ~GilReleased() {
        calls_away.fetch_sub(1);
        while (!main_thread_ && (interpreter_ending.load() || finalizing())) pause();
        PyEval_RestoreThread(state_);
    }
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

  private:
    static bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
        return Py_IsFinalizing();
#else
        return _Py_IsFinalizing();
#endif
    }
    bool main_thread_;
    PyThreadState* state_;
};

// Whether the calling thread is Python's main thread; with the GIL.
bool on_main_thread() {
    static const unsigned long main_thread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == main_thread;
}

// Lets Python run its pending signal handlers, from a call without the GIL; throws what one
// raised (KeyboardInterrupt).
void run_signal_handlers() {
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Ctrl-C in a long call: between frames, at most every CHECK_INTERVAL, the calling thread takes
// the GIL and lets Python run its pending signal handlers; the exception one raises
// (KeyboardInterrupt) stops the call after the last whole frame. Python runs its handlers on the
// main thread alone, so calls on other threads never take the GIL for it. While the handlers
// run, the call is paused at a frame boundary, still holding its session, which the handlers may
// read (PythonSession::reentered).
class SignalCheck final : public gas::Progress {
  public:
    static constexpr std::chrono::milliseconds CHECK_INTERVAL{20};

    // At the start of `call`, which checks for signals when it runs on the main thread.
    void arm(bool main_thread, const char* call) {
        armed_ = main_thread;
        call_ = call;
        last_ = std::chrono::steady_clock::now();
    }
    // Called without the GIL: throws what a signal handler raised, or InterpreterEnding on
    // another thread once the interpreter ends.
    void check() {
        if (!armed_ && interpreter_ending.load()) throw InterpreterEnding{};
        if (!armed_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < CHECK_INTERVAL) return;
        last_ = now;
        paused_.store(true);
        struct Resumed {
            std::atomic<bool>& paused;
            ~Resumed() { paused.store(false); }
        } resumed{paused_};
        run_signal_handlers();
    }
    // Whether the session's call is paused for signal handlers, which run on the main thread.
    bool paused() const { return paused_.load(); }
    // The paused call, and whether it is drawing a video's pictures.
    const char* call() const { return call_; }
    bool drawing() const { return drawing_; }

    void begin(const char* what, long long) override { drawing_ = std::strcmp(what, "video") == 0; }
    void advance(long long) override { check(); }
    void end() override { drawing_ = false; }

  private:
    bool armed_ = false;
    bool drawing_ = false;
    const char* call_ = "";
    std::atomic<bool> paused_{false};
    std::chrono::steady_clock::time_point last_;
};

// What a call does with its session: reads it, draws its pictures (with the session's own
// context), or changes it. A signal handler that interrupted the session's own call may make the
// first kind, and the second unless a video is drawing.
enum class Access { reads, draws, changes };

// The fields `record` keeps, and where: one array of `count` pictures of the field each.
struct Trajectory {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<float[]>> fields;
    std::vector<gas::FieldView> shapes;
    std::unique_ptr<double[]> sim_time;
    std::size_t count = 0;
};

class PythonSession {
  public:
    PythonSession(int grid, int threads)
        : session_(grid, threads, printed_.stream()),
          script_(session_, offscreen_, printed_.stream()),
          handler_script_(session_, offscreen_, printed_.stream()) {
        script_.video_options().progress = &signals_;
    }

    // Runs `work` (the method `call`) on the session with the GIL released and the session to
    // itself, so that other Python threads run meanwhile and none uses this session at the same
    // time; the wait for the session takes Ctrl-C. A library error becomes its Python exception,
    // unless a signal handler raises one first (a Ctrl-C that also stopped ffmpeg).
    // attention: `work` runs without the GIL: it must not touch a Python object.
    template <typename Work> auto locked(Access access, const char* call, Work&& work) {
        try {
            const bool main_thread = on_main_thread();
            if (main_thread && signals_.paused()) return reentered(access, call, work);
            const GilReleased released(main_thread);
            const Held held(*this, main_thread);
            signals_.arm(main_thread, call);
            printed_.clear();
            return work();
        } catch (const gas::Error& error) {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            raise_python(error);
        }
    }

    // Runs `line` as a script line of its own: a mistake has gas-replay's words, without a line
    // number. Returns what it printed.
    std::string command(const std::string& line, const char* call, Access access = Access::changes) {
        const std::string& text = without_nul(line);
        return locked(access, call, [&] {
            script().run_line(text.c_str());
            return printed_.take();
        });
    }

    // The key `c`; what it prints ("dt = " after t and y) goes to sys.stdout.
    void key(const std::string& c) {
        std::string printed;
        if (c.size() == 1) { // to the handler, blanks too, which a script line cannot carry
            printed = locked(Access::changes, "key", [&] {
                session_.on_key(static_cast<unsigned char>(c[0]));
                return printed_.take();
            });
        } else {
            printed = command("key " + c, "key"); // the script's refusal
        }
        if (!printed.empty()) py::module_::import("sys").attr("stdout").attr("write")(printed);
    }

    std::string dump(const std::string& field) {
        std::string line = command("dump " + field, "dump", Access::reads);
        line.pop_back(); // its newline
        return line;
    }

    // What `state` prints, by the same names: the flags as bools, the window and pointer as
    // (x, y) pairs.
    py::dict state() {
        const auto [s, grid] = locked(Access::reads, "state", [&] {
            return std::make_pair(session_.settings(), session_.grid());
        });
        py::dict state;
        state["time_step"] = s.time_step;
        state["sim_time"] = s.sim_time;
        state["auto_animation"] = s.auto_animation != 0;
        state["wireframe"] = s.wireframe != 0;
        state["show_vectors"] = s.show_vectors != 0;
        state["window"] = py::make_tuple(s.window_width, s.window_height);
        state["last_pointer"] = py::make_tuple(s.last_pointer_x, s.last_pointer_y);
        state["grid"] = grid;
        state["brush"] = gas::brush_name(s.brush);
        return state;
    }

    void save(const py::object& path) {
        const std::string name = file_name(path);
        locked(Access::reads, "save", [&] { gas::save_checkpoint(session_, name.c_str()); });
    }

    void load(const py::object& path) {
        const std::string name = file_name(path);
        locked(Access::changes, "load", [&] { gas::load_checkpoint(session_, name.c_str()); });
    }

    void export_field(const std::string& field, const py::object& path) {
        const std::string& name = without_nul(field);
        const std::string file = file_name(path);
        locked(Access::reads, "export", [&] { gas::export_field(session_, name.c_str(), file.c_str()); });
    }

    void snapshot(const py::object& path) {
        const std::string name = file_name(path);
        locked(Access::draws, "snapshot", [&] { gas::snapshot(offscreen_, session_, name.c_str()); });
    }

    // The PNG of what the window shows, or None when a window of its size has no picture
    // (before the first reshape): a notebook then shows the repr.
    py::object png() {
        const gas::ViewerSettings s = settings();
        const auto drawable = [](int side) { return side >= 1 && side <= gas::MAX_PICTURE_SIDE; };
        if (!drawable(s.window_width) || !drawable(s.window_height)) return py::none();
        const std::vector<unsigned char> bytes =
            locked(Access::draws, "_repr_png_", [&] { return gas::snapshot_png(offscreen_, session_); });
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // A video at the rate and quality that video_rate and video_quality set, or those given. One
    // that fails or is interrupted after frames have run puts the state back as it was.
    void video(const py::object& frames, const py::object& path, const py::object& rate,
               const py::object& quality) {
        const std::string count = whole_number(frames);
        const long long number = std::strtoll(count.c_str(), nullptr, 10); // saturates
        if (number < 1 || number > gas::MAX_VIDEO_FRAMES) // in gas-replay's words
            raise_python(PyExc_ValueError, "number out of range: " + count + " (from 1 to " +
                                               std::to_string(gas::MAX_VIDEO_FRAMES) + ")");
        const std::string name = file_name(path);
        gas::VideoOptions options =
            locked(Access::reads, "video", [&] { return script_.video_options(); });
        if (!rate.is_none())
            options.rate = video_setting(rate, "rate", 1, gas::MAX_VIDEO_RATE);
        if (!quality.is_none()) options.quality = video_setting(quality, "quality", 0, 100);
        locked(Access::changes, "video", [&] {
            const SavedState before(session_);
            try {
                gas::record_video(offscreen_, session_, number, name.c_str(), options);
            } catch (...) {
                before.restore(session_);
                throw;
            }
        });
    }

    std::string run(const std::string& text) {
        if (text.empty()) return ""; // attention: a memory stream of no bytes cannot be opened
        return locked(Access::changes, "run", [&] {
            std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
            if (!in) throw std::bad_alloc();
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(in, std::fclose);
            script_.run(in, "script");
            return printed_.take();
        });
    }

    // Runs `frames` frames, keeping the named fields and sim_time after every `every` frames,
    // in memory allocated before the first frame.
    Trajectory record(long long frames, long long every, std::vector<std::string> names) {
        return locked(Access::changes, "record", [&] {
            Trajectory kept;
            kept.count = std::size_t(frames / every);
            for (const std::string& name : names)
                kept.shapes.push_back(session_.simulation().field(name.c_str()));
            kept.names = std::move(names);
            allocate(kept);
            for (long long done = 1; done <= frames; ++done) {
                session_.run_frame();
                if (done % every == 0) keep(kept, std::size_t(done / every - 1));
                signals_.check();
            }
            return kept;
        });
    }

    py::array picture() {
        Pixels pixels = locked(Access::draws, "picture", [&] {
            const gas::Picture picture = offscreen_.picture(gas::view_of(session_), "picture");
            const std::size_t size = std::size_t(picture.width) * std::size_t(picture.height) * 3;
            return Pixels{picture.width, picture.height,
                          std::vector<unsigned char>(picture.rgb, picture.rgb + size)};
        });
        unsigned char* data = pixels.rgb.data(); // a vector keeps its buffer when moved
        return array_kept_by(std::move(pixels.rgb), data, {pixels.height, pixels.width, 3});
    }

    // The field called `name` as a writable view of its memory. The view holds the simulation
    // it shows, so that a load of another grid size, which gives the session a new simulation,
    // leaves the view on valid memory (the old simulation's).
    py::array field(const char* name) {
        auto [simulation, field] = locked(Access::reads, name, [&] {
            std::shared_ptr<gas::Simulation> shared = session_.shared_simulation();
            const gas::FieldView view = shared->field(name);
            return std::make_pair(std::move(shared), view);
        });
        return array_kept_by(std::move(simulation), field.values, {field.rows, field.columns});
    }

    // A new session with this one's whole state (fields, settings, window, pointer, grid, thread
    // count, video rate and quality) in memory of its own.
    std::unique_ptr<PythonSession> copy() {
        return locked(Access::reads, "copy", [&] {
            auto twin =
                std::make_unique<PythonSession>(session_.grid(), session_.requested_threads());
            twin->session_.settings() = session_.settings();
            for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f) {
                const gas::FieldView from = session_.simulation().field(f);
                std::memcpy(twin->session_.simulation().field(f).values, from.values,
                            std::size_t(from.rows) * std::size_t(from.columns) * sizeof(float));
            }
            twin->take_video_settings(script_.video_options());
            return twin;
        });
    }

    // What pickle keeps, as __reduce__ gives it: `type` with the grid and thread count to make
    // the session (None: the default), then its state for set_state: the checkpoint's bytes, the
    // video rate and quality. Every protocol takes it, 0 too.
    py::tuple reduced(const py::object& type) {
        auto [bytes, grid, threads, videos] = locked(Access::reads, "__reduce__", [&] {
            return std::make_tuple(gas::checkpoint_bytes(session_), session_.grid(),
                                   session_.requested_threads(), script_.video_options());
        });
        const py::object count = threads == 0 ? py::object(py::none()) : py::int_(threads);
        return py::make_tuple(
            type, py::make_tuple(grid, count),
            py::make_tuple(py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           videos.rate, videos.quality));
    }

    // Takes the whole state `reduced` gave.
    void set_state(const py::tuple& state) {
        if (state.size() != 3 || !py::isinstance<py::bytes>(state[0]))
            raise_python(PyExc_ValueError, "not a pickled gas_solver.Session");
        const std::string bytes = state[0].cast<std::string>();
        gas::VideoOptions videos;
        videos.rate = video_setting(state[1], "rate", 1, gas::MAX_VIDEO_RATE);
        videos.quality = video_setting(state[2], "quality", 0, 100);
        locked(Access::changes, "__setstate__", [&] {
            gas::load_checkpoint_bytes(
                session_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            take_video_settings(videos);
        });
    }

    int grid() {
        return locked(Access::reads, "grid", [&] { return session_.grid(); });
    }
    gas::ViewerSettings settings() {
        return locked(Access::reads, "state", [&] { return session_.settings(); });
    }
    void set_time_step(double time_step) {
        // As a checkpoint takes it: the solver narrows the step to float.
        if (!(std::fabs(time_step) <= double(FLT_MAX))) {
            char message[96];
            std::snprintf(message, sizeof message,
                          "time_step is %g, not a finite number in the float range", time_step);
            raise_python(PyExc_ValueError, message);
        }
        locked(Access::changes, "time_step", [&] { session_.settings().time_step = time_step; });
    }
    void set_brush(gas::Brush brush) {
        locked(Access::changes, "brush", [&] { session_.settings().brush = brush; });
    }

  private:
    // The session to one call: waited for with Ctrl-C taken on the main thread, and refused in
    // a child of a fork whose parent had a call under way on it (whose thread is not there).
    class Held {
      public:
        Held(PythonSession& session, bool main_thread) : session_(session) {
            while (!session.mutex_.try_lock_for(SignalCheck::CHECK_INTERVAL)) {
                const pid_t holder = session.holder_.load();
                if (holder != 0 && holder != getpid())
                    throw gas::Error(gas::Error::Kind::external,
                                     "this session was in use on another thread when the process "
                                     "forked: its copy here is half-way through that call");
                if (main_thread) run_signal_handlers();
                else if (interpreter_ending.load()) throw InterpreterEnding{};
            }
            session.holder_.store(getpid());
        }
        ~Held() {
            session_.holder_.store(0);
            session_.mutex_.unlock();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

      private:
        PythonSession& session_;
    };

    // `work` (the method `call`) in a signal handler that interrupted this session's own call,
    // which holds the session, paused between two frames: reads at any time, pictures but during
    // a video, no change (the call goes on from the state it left). What the paused call printed
    // so far stays its own.
    template <typename Work>
    decltype(std::declval<Work&>()()) reentered(Access access, const char* call, Work& work) {
        if (access == Access::changes || (access == Access::draws && signals_.drawing()))
            raise_python(PyExc_RuntimeError,
                         std::string("Session.") + call +
                             " cannot run in a signal handler that interrupted this session's " +
                             signals_.call() + ", which goes on afterwards: " +
                             (access == Access::changes
                                  ? "a handler may read the session, save, export and copy it, "
                                    "not change it"
                                  : "its video's pictures are being drawn"));
        const GilReleased released(true);
        struct Kept {
            Printed& printed;
            std::string text;
            ~Kept() { std::fwrite(text.data(), 1, text.size(), printed.stream()); }
        } kept{printed_, printed_.take()};
        const Nested nested(*this);
        return work();
    }

    // Script lines run in a signal handler go to a script of their own, leaving the paused one's
    // line as it was.
    struct Nested {
        PythonSession& session;
        explicit Nested(PythonSession& s) : session(s) { session.nested_ = true; }
        ~Nested() { session.nested_ = false; }
    };
    gas::Script& script() { return nested_ ? handler_script_ : script_; }

    void take_video_settings(const gas::VideoOptions& from) {
        gas::VideoOptions& videos = script_.video_options();
        videos.rate = from.rate;
        videos.quality = from.quality;
        videos.drawing_contexts = from.drawing_contexts;
    }

    static void allocate(Trajectory& kept) {
        double bytes = 8.0 * double(kept.count);
        for (const gas::FieldView& shape : kept.shapes)
            bytes += 4.0 * double(kept.count) * shape.rows * shape.columns;
        try {
            for (const gas::FieldView& shape : kept.shapes)
                kept.fields.emplace_back(
                    new float[kept.count * std::size_t(shape.rows) * std::size_t(shape.columns)]);
            kept.sim_time.reset(new double[kept.count]);
        } catch (const std::bad_alloc&) {
            char message[128];
            std::snprintf(message, sizeof message,
                          "record: %zu copies of the fields need %.1f GiB of memory, which "
                          "cannot be allocated", kept.count, bytes / double(1 << 30));
            throw gas::Error(gas::Error::Kind::memory, message);
        }
    }

    // Copies the kept fields and sim_time into picture `at` of the trajectory.
    void keep(Trajectory& kept, std::size_t at) {
        for (std::size_t k = 0; k < kept.names.size(); ++k) {
            const gas::FieldView field = session_.simulation().field(kept.names[k].c_str());
            const std::size_t size = std::size_t(field.rows) * std::size_t(field.columns);
            std::memcpy(kept.fields[k].get() + at * size, field.values, size * sizeof(float));
        }
        kept.sim_time[at] = session_.settings().sim_time;
    }

    std::timed_mutex mutex_;
    std::atomic<pid_t> holder_{0}; // the process whose call holds mutex_, 0 when none does
    Printed printed_;               // the script's output and the session's console
    SignalCheck signals_;
    gas::Session session_;
    gas::Offscreen offscreen_;
    gas::Script script_;
    gas::Script handler_script_; // the script of signal handlers' calls (reads only)
    bool nested_ = false;        // a signal handler's call is running
};

// record's arguments checked, and its arrays, as a dict of the field names and "sim_time".
py::dict record(PythonSession& session, const py::object& frames, const py::object& every,
                const py::object& fields) {
    const long long count = saturated(frames), step = saturated(every);
    if (count < 0)
        raise_python(PyExc_ValueError,
                     "record: frames is " + whole_number(frames) + ", not 0 or more");
    if (step < 1)
        raise_python(PyExc_ValueError,
                     "record: every is " + whole_number(every) + ", not 1 or more");
    std::vector<std::string> names;
    if (py::isinstance<py::str>(fields)) {
        names.push_back(without_nul(fields.cast<std::string>()));
    } else {
        for (const py::handle name : fields) {
            if (!py::isinstance<py::str>(name))
                raise_python(PyExc_TypeError, "record: a field name is a str");
            names.push_back(without_nul(name.cast<std::string>()));
        }
    }
    for (std::size_t a = 0; a < names.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
            if (names[a] == names[b])
                raise_python(PyExc_ValueError, "record: the field " + names[a] + " is named twice");
    Trajectory kept = session.record(count, step, std::move(names));
    py::dict result;
    const auto count_kept = py::ssize_t(kept.count);
    for (std::size_t k = 0; k < kept.names.size(); ++k) {
        float* data = kept.fields[k].get();
        result[py::str(kept.names[k])] =
            array_kept_by(std::move(kept.fields[k]), data,
                          {count_kept, kept.shapes[k].rows, kept.shapes[k].columns});
    }
    double* times = kept.sim_time.get();
    result["sim_time"] = array_kept_by(std::move(kept.sim_time), times, {count_kept});
    return result;
}

} // namespace
const char SESSION_DOC[] = R"(A simulation on a grid x grid periodic grid and what the window shows.

Each method is the gas-replay command of the same name, with its arguments;
record, copy and _repr_png_ go beyond them. Mistakes raise ValueError, OSError
(files), RuntimeError (ffmpeg, OpenGL) or MemoryError with gas-replay's message,
and change nothing. The GIL is released while the session works; one session
serves one call at a time, and Ctrl-C stops a long one between frames, where a
signal handler may also read or save the session. Sessions copy and pickle whole.)";

PYBIND11_MODULE(gas_solver, module) {
    module.doc() = "The gas solver: sessions of a 2D gas on a periodic grid, driven as gas-replay "
                   "drives them, with fields as NumPy views of the solver's memory.";
    module.attr("__version__") = GAS_VERSION;
    // attention: the first call initialises a static through an import, which may let go of the
    // GIL; made here, at the module's import, no other thread waits on its guard holding the GIL
    on_main_thread();
    // SIGTERM and SIGHUP at their default action end the interpreter as before, once the
    // temporary files of the saves and videos under way and their ffmpeg are gone.
    gas::end_cleanly_on({SIGTERM, SIGHUP});
    // At exit, once the threads Python waits for are done, the calls still under way on other
    // threads (daemon ones) stop at their next frame, their videos leaving no temporary file and
    // no ffmpeg, before the process's end takes away what they use.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        interpreter_ending.store(true);
        const py::gil_scoped_release release;
        const auto given_up = std::chrono::steady_clock::now() + LONGEST_WAIT_AT_EXIT;
        while (calls_away.load() > 0 && std::chrono::steady_clock::now() < given_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gas::remove_temporary_files();
    }));
    using Self = PythonSession&;
    using Word = const py::object&;
    py::class_<PythonSession> session(module, "Session", SESSION_DOC);

    session.def(py::init([](Word grid, Word threads, Word brush) {
                    const int n = grid_argument(grid);
                    const int count = threads_argument(threads);
                    const gas::Brush pointer_brush = brush_argument(brush);
                    std::unique_ptr<PythonSession> made;
                    try {
                        const GilReleased released(on_main_thread());
                        made = std::make_unique<PythonSession>(n, count);
                    } catch (const gas::Error& error) {
                        raise_python(error);
                    }
                    made->set_brush(pointer_brush);
                    return made;
                }),
                py::arg("grid") = gas::DEFAULT_GRID, py::arg("threads") = py::none(),
                py::arg("brush") = "area",
                "A flow at rest without gas. threads: the threads each frame runs on (1 to 256); "
                "None takes the programs' default. brush: what a pointer event pushes and paints, "
                "\"area\" (the same share of the window at every grid size) or \"cell\" (the one "
                "grid cell under the pointer), as gas-replay's brush command.");

    session.def(
        "reshape",
        [](Self s, Word width, Word height) {
            s.command("reshape " + whole_number(width) + " " + whole_number(height), "reshape");
        },
        py::arg("width"), py::arg("height"), "The window now measures width x height pixels.");
    session.def(
        "drag",
        [](Self s, Word x, Word y) {
            s.command("drag " + whole_number(x) + " " + whole_number(y), "drag");
        },
        py::arg("x"), py::arg("y"),
        "The pointer moved to window pixel (x, y), y down, with a button held.");
    session.def(
        "stroke",
        [](Self s, Word x0, Word y0, Word x1, Word y1, Word events) {
            std::string line = "stroke " + whole_number(x0) + " " + whole_number(y0) + " " +
                               whole_number(x1) + " " + whole_number(y1);
            if (!events.is_none()) line += " " + whole_number(events);
            s.command(line, "stroke");
        },
        py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("events") = py::none(),
        "The pointer dragged along the line from (x0, y0) to (x1, y1) in `events` drag events "
        "(None: one every 4 pixels), the last at (x1, y1).");
    session.def("key", &PythonSession::key, py::arg("c"),
                "The key c was pressed: a, w, v toggle, t and y lower and raise the time step "
                "(printing the new one).");
    session.def(
        "frame", [](Self s, Word n) { s.command("frame " + whole_number(n), "frame"); }, py::arg("n") = 1,
        "Runs n frames.");
    session.def("dump", &PythonSession::dump, py::arg("field"),
                "The line gas-replay's dump prints for the field, without its newline.");
    session.def("state", &PythonSession::state,
                "What gas-replay's state prints, as a dict of the same names.");
    session.def("save", &PythonSession::save, py::arg("path"),
                "Writes a checkpoint of the whole state, whole or not at all.");
    session.def("load", &PythonSession::load, py::arg("path"),
                "Replaces the whole state with a checkpoint's, on the checkpoint's grid size.");
    session.def("export", &PythonSession::export_field, py::arg("field"), py::arg("path"),
                "Writes the field as a NumPy .npy file.");
    session.def("snapshot", &PythonSession::snapshot, py::arg("path"),
                "Writes what the window shows as a PNG.");
    session.def("video", &PythonSession::video, py::arg("frames"), py::arg("path"),
                py::kw_only(), py::arg("rate") = py::none(), py::arg("quality") = py::none(),
                "Runs `frames` frames into a video (.mp4 .webm .webp .gif) through ffmpeg, at "
                "`rate` pictures a second (1 to 240) and `quality` 0 to 100; None takes what "
                "video_rate and video_quality set in run() (60 and 75 at first).");
    session.def("record", &record, py::arg("frames"), py::arg("every") = 1,
                py::arg("fields") = py::make_tuple("density"),
                "Runs `frames` frames and returns a dict: each named field as a float32 array "
                "holding it after every `every` frames, and \"sim_time\" (float64) at those "
                "frames.");
    session.def("copy", &PythonSession::copy,
                "A new session with the same whole state, in memory of its own.");
    session.def("__copy__", &PythonSession::copy);
    session.def(
        "__deepcopy__", [](Self s, const py::object&) { return s.copy(); }, py::arg("memo"));
    session.def("_repr_png_", &PythonSession::png,
                "The PNG of what the window shows (None before the first reshape), for notebooks.");
    session.def("__repr__", [](Self s) {
        const gas::ViewerSettings settings = s.settings();
        char text[160];
        std::snprintf(text, sizeof text,
                      "<gas_solver.Session grid=%d window=%dx%d sim_time=%.10g time_step=%.10g>",
                      s.grid(), settings.window_width, settings.window_height, settings.sim_time,
                      settings.time_step);
        return std::string(text);
    });
    session.def("__reduce__", [](const py::object& self) {
        return self.cast<Self>().reduced(py::type::of(self));
    });
    // attention: pybind11 takes a method named __setstate__ for a constructor, which it skips on
    // a session made already: the method is defined under another name.
    session.attr("__setstate__") =
        py::cpp_function(&PythonSession::set_state, py::name("set_state"), py::is_method(session),
                         py::arg("state"), "Takes the state that __reduce__ gave.");
    session.def("run", &PythonSession::run, py::arg("script"),
                "Runs the text of a gas-replay script and returns what it printed. A bad line "
                "raises with gas-replay's message (\"line L: ...\"); the lines before it ran.");
    session.def("picture", &PythonSession::picture,
                "What the window shows: a uint8 array of shape (height, width, 3), top row "
                "first, the pixels snapshot writes.");

    session.def_property_readonly("grid", &PythonSession::grid, "The grid's cells a side.");
    session.def_property(
        "time_step", [](Self s) { return s.settings().time_step; },
        [](Self s, double time_step) { s.set_time_step(time_step); },
        "The step of each frame; settable (quietly: no \"dt = \" line, as the keys print).");
    session.def_property(
        "brush", [](Self s) { return std::string(gas::brush_name(s.settings().brush)); },
        [](Self s, Word brush) { s.set_brush(brush_argument(brush)); },
        "What later pointer events push and paint: \"area\" or \"cell\" (gas-replay's brush); "
        "settable. The same at 100 x 100.");
    session.def_property_readonly("sim_time", [](Self s) { return s.settings().sim_time; });
    session.def_property_readonly(
        "window",
        [](Self s) {
            const gas::ViewerSettings settings = s.settings();
            return py::make_tuple(settings.window_width, settings.window_height);
        },
        "The window's (width, height) in pixels; (0, 0) before the first reshape.");
    for (int f = 0; f < gas::Simulation::FIELD_COUNT; ++f)
        session.def_property_readonly(
            gas::Simulation::field_name(f),
            [name = gas::Simulation::field_name(f)](Self s) { return s.field(name); },
            "A writable float32 view of the field's memory, element [j, i] the cell (i, j).");
}
