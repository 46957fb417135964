// gas_solver: the library's sessions in Python. A Session holds a gas::Session, its offscreen
// pictures and a gas::Script; each method is a gas-replay command, with its words, checks and
// messages. Fields are NumPy views of the solver's own memory.
#include "gas-solver/files.h"
#include "gas-solver/script.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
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
            : os_error(error.error_number(), error.what(),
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

// A whole number that the library takes as a C int.
int int_argument(const py::object& value) {
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || number < INT_MIN || number > INT_MAX)
        raise_python(PyExc_OverflowError, "Python int too large to convert to C int");
    return int(number);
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

class PythonSession {
  public:
    PythonSession(int grid, int threads)
        : session_(grid, threads, printed_.stream()),
          script_(session_, offscreen_, printed_.stream()) {}

    // Runs `work` on the session with the GIL released and the session to itself, so that other
    // Python threads run meanwhile and none uses this session at the same time. A library error
    // becomes its Python exception.
    // attention: `work` runs without the GIL: it must not touch a Python object.
    template <typename Work> auto locked(Work&& work) {
        try {
            const py::gil_scoped_release release;
            const std::lock_guard<std::mutex> lock(mutex_);
            printed_.clear();
            return work();
        } catch (const gas::Error& error) {
            raise_python(error);
        }
    }

    // Runs `line` as a script line of its own: a mistake has gas-replay's words, without a line
    // number. Returns what it printed.
    std::string command(const std::string& line) {
        const std::string& text = without_nul(line);
        return locked([&] {
            script_.run_line(text.c_str());
            return printed_.take();
        });
    }

    // The key `c`; what it prints ("dt = " after t and y) goes to sys.stdout.
    void key(const std::string& c) {
        std::string printed;
        if (c.size() == 1) { // to the handler, blanks too, which a script line cannot carry
            printed = locked([&] {
                session_.on_key(static_cast<unsigned char>(c[0]));
                return printed_.take();
            });
        } else {
            printed = command("key " + c); // the script's refusal
        }
        if (!printed.empty()) py::module_::import("sys").attr("stdout").attr("write")(printed);
    }

    std::string dump(const std::string& field) {
        std::string line = command("dump " + field);
        line.pop_back(); // its newline
        return line;
    }

    // What `state` prints, by the same names, the window and pointer as (x, y) pairs.
    py::dict state() {
        const auto [s, grid] = locked([&] {
            return std::make_pair(session_.settings(), session_.grid());
        });
        py::dict state;
        state["time_step"] = s.time_step;
        state["sim_time"] = s.sim_time;
        state["auto_animation"] = s.auto_animation;
        state["wireframe"] = s.wireframe;
        state["show_vectors"] = s.show_vectors;
        state["window"] = py::make_tuple(s.window_width, s.window_height);
        state["last_pointer"] = py::make_tuple(s.last_pointer_x, s.last_pointer_y);
        state["grid"] = grid;
        return state;
    }

    void save(const py::object& path) {
        const std::string name = file_name(path);
        locked([&] { gas::save_checkpoint(session_, name.c_str()); });
    }

    void load(const py::object& path) {
        const std::string name = file_name(path);
        locked([&] { gas::load_checkpoint(session_, name.c_str()); });
    }

    void export_field(const std::string& field, const py::object& path) {
        const std::string& name = without_nul(field);
        const std::string file = file_name(path);
        locked([&] { gas::export_field(session_, name.c_str(), file.c_str()); });
    }

    void snapshot(const py::object& path) {
        const std::string name = file_name(path);
        locked([&] { gas::snapshot(offscreen_, session_, name.c_str()); });
    }

    // A video that fails after frames have run puts the state back as it was.
    void video(const py::object& frames, const py::object& path) {
        const std::string count = whole_number(frames);
        const long long number = std::strtoll(count.c_str(), nullptr, 10); // saturates
        if (number < 1 || number > gas::MAX_VIDEO_FRAMES) // in gas-replay's words
            raise_python(PyExc_ValueError, "number out of range: " + count + " (from 1 to " +
                                               std::to_string(gas::MAX_VIDEO_FRAMES) + ")");
        const std::string name = file_name(path);
        locked([&] {
            const SavedState before(session_);
            try {
                gas::record_video(offscreen_, session_, number, name.c_str());
            } catch (const gas::Error&) {
                before.restore(session_);
                throw;
            }
        });
    }

    std::string run(const std::string& text) {
        if (text.empty()) return ""; // attention: a memory stream of no bytes cannot be opened
        return locked([&] {
            std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
            if (!in) throw std::bad_alloc();
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(in, std::fclose);
            script_.run(in, "script");
            return printed_.take();
        });
    }

    py::array picture() {
        Pixels pixels = locked([&] {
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
        auto [simulation, field] = locked([&] {
            std::shared_ptr<gas::Simulation> shared = session_.shared_simulation();
            const gas::FieldView view = shared->field(name);
            return std::make_pair(std::move(shared), view);
        });
        return array_kept_by(std::move(simulation), field.values, {field.rows, field.columns});
    }

    int grid() {
        return locked([&] { return session_.grid(); });
    }
    gas::ViewerSettings settings() {
        return locked([&] { return session_.settings(); });
    }

  private:
    std::mutex mutex_;
    Printed printed_; // the script's output and the session's console
    gas::Session session_;
    gas::Offscreen offscreen_;
    gas::Script script_;
};

} // namespace

const char SESSION_DOC[] = R"(A simulation on a grid x grid periodic grid and what the window shows.

Each method is the gas-replay command of the same name, with its arguments.
Mistakes raise ValueError, OSError (files), RuntimeError (ffmpeg, OpenGL) or
MemoryError with gas-replay's message, and change nothing. The GIL is released
while the session works; one session serves one call at a time.)";

PYBIND11_MODULE(gas_solver, module) {
    module.doc() = "The gas solver: sessions of a 2D gas on a periodic grid, driven as gas-replay "
                   "drives them, with fields as NumPy views of the solver's memory.";
    module.attr("__version__") = GAS_VERSION;
    // SIGTERM and SIGHUP at their default action end the interpreter as before, once the
    // temporary files of the saves and videos under way and their ffmpeg are gone.
    gas::end_cleanly_on({SIGTERM, SIGHUP});
    using Self = PythonSession&;
    using Word = const py::object&;
    py::class_<PythonSession> session(module, "Session", SESSION_DOC);

    session.def(py::init([](Word grid, Word threads) {
                    const int n = int_argument(grid);
                    const int count = threads.is_none() ? 0 : int_argument(threads);
                    try {
                        const py::gil_scoped_release release;
                        return std::make_unique<PythonSession>(n, count);
                    } catch (const gas::Error& error) {
                        raise_python(error);
                    }
                }),
                py::arg("grid") = gas::DEFAULT_GRID, py::arg("threads") = py::none(),
                "A flow at rest without gas. threads: the threads each frame runs on (1 to 256); "
                "None takes the programs' default.");

    session.def(
        "reshape",
        [](Self s, Word width, Word height) {
            s.command("reshape " + whole_number(width) + " " + whole_number(height));
        },
        py::arg("width"), py::arg("height"), "The window now measures width x height pixels.");
    session.def(
        "drag",
        [](Self s, Word x, Word y) {
            s.command("drag " + whole_number(x) + " " + whole_number(y));
        },
        py::arg("x"), py::arg("y"),
        "The pointer moved to window pixel (x, y), y down, with a button held.");
    session.def(
        "stroke",
        [](Self s, Word x0, Word y0, Word x1, Word y1, Word events) {
            std::string line = "stroke " + whole_number(x0) + " " + whole_number(y0) + " " +
                               whole_number(x1) + " " + whole_number(y1);
            if (!events.is_none()) line += " " + whole_number(events);
            s.command(line);
        },
        py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("events") = py::none(),
        "The pointer dragged along the line from (x0, y0) to (x1, y1) in `events` drag events "
        "(None: one every 4 pixels), the last at (x1, y1).");
    session.def("key", &PythonSession::key, py::arg("c"),
                "The key c was pressed: a, w, v toggle, t and y lower and raise the time step "
                "(printing the new one).");
    session.def(
        "frame", [](Self s, Word n) { s.command("frame " + whole_number(n)); }, py::arg("n") = 1,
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
                "Runs `frames` frames into a video (.mp4 .webm .webp .gif) through ffmpeg.");
    session.def("run", &PythonSession::run, py::arg("script"),
                "Runs the text of a gas-replay script and returns what it printed. A bad line "
                "raises with gas-replay's message (\"line L: ...\"); the lines before it ran.");
    session.def("picture", &PythonSession::picture,
                "What the window shows: a uint8 array of shape (height, width, 3), top row "
                "first, the pixels snapshot writes.");

    session.def_property_readonly("grid", &PythonSession::grid, "The grid's cells a side.");
    session.def_property_readonly("time_step", [](Self s) { return s.settings().time_step; });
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
