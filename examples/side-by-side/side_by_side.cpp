// Two simulations of different sizes stirred side by side: the same strokes on a 64 x 64 and a
// 256 x 256 grid, each written as a NumPy field and a picture.
//   side-by-side [FOLDER]   writes FOLDER/density-64.npy, density-256.npy, gas-64.png, gas-256.png
#include <gas-solver/files.h>
#include <gas-solver/pictures.h>

#include <cstdio>
#include <string>

namespace {

// A hand's drag across the window: one event every few pixels along a line.
void stroke(gas::Session& session, int x0, int y0, int x1, int y1) {
    const int events = 40;
    for (int k = 1; k <= events; ++k)
        session.on_pointer_drag(x0 + (x1 - x0) * k / events, y0 + (y1 - y0) * k / events);
}

void stir(gas::Session& session) {
    session.record_window_size(400, 400);
    stroke(session, 60, 200, 340, 200);
    stroke(session, 200, 60, 200, 340);
    for (int frame = 0; frame < 120; ++frame) session.run_frame();
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    try {
        gas::Offscreen offscreen;
        for (int grid : {64, 256}) {
            gas::Session session(grid);
            stir(session);
            const std::string size = std::to_string(grid);
            gas::export_field(session, "density", (folder + "/density-" + size + ".npy").c_str());
            gas::snapshot(offscreen, session, (folder + "/gas-" + size + ".png").c_str());
            std::printf("%d x %d on %d thread(s): written\n", grid, grid, session.simulation().threads());
        }
    } catch (const gas::Error& error) {
        std::fprintf(stderr, "side-by-side: %s\n", error.what());
        return 1;
    }
    return 0;
}
