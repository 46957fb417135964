// The solver's frame against a second, deliberately literal implementation of the same steps:
// one sample at a time, every stage over the whole grid before the next, plans of its own.
#include "literal_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Fields of FFTW's own alignment, as its plans want them, zero at the start.
struct LiteralState {
    float *velocity_x, *velocity_y, *density, *density_source, *force_x, *force_y;
    float *spectral_x, *spectral_y;
    fftwf_plan forward, inverse;
};

LiteralState ref;

float* zero_floats(int count) {
    float* values = fftwf_alloc_real(std::size_t(count));
    std::fill_n(values, count, 0.0f);
    return values;
}

void literal_prepare() {
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ref.density_source[k] = 0.995f * ref.density[k];
        ref.force_x[k] = 0.85f * ref.force_x[k];
        ref.spectral_x[k] = ref.force_x[k];
        ref.force_y[k] = 0.85f * ref.force_y[k];
        ref.spectral_y[k] = ref.force_y[k];
    }
}

void literal_project(float dt) {
    for (int c = 0; c <= GRID_N / 2; ++c)
        for (int j = 0; j < GRID_N; ++j) {
            const float kx = float(c), ky = float(j <= GRID_N / 2 ? j : j - GRID_N);
            const float r = kx * kx + ky * ky;
            if (r == 0) continue;
            const float f = float(std::exp(double(-0.001f * dt * r))); // viscosity 0.001
            const int e = 2 * c + SPECTRAL_STRIDE * j;
            const float ur = ref.spectral_x[e], ui = ref.spectral_x[e + 1];
            const float vr = ref.spectral_y[e], vi = ref.spectral_y[e + 1];
            ref.spectral_x[e] = f * ((1 - kx * kx / r) * ur - (kx * ky / r) * vr);
            ref.spectral_x[e + 1] = f * ((1 - kx * kx / r) * ui - (kx * ky / r) * vi);
            ref.spectral_y[e] = f * ((1 - ky * ky / r) * vr - (kx * ky / r) * ur);
            ref.spectral_y[e + 1] = f * ((1 - ky * ky / r) * vi - (kx * ky / r) * ui);
        }
}

void literal_velocity_step(float dt) {
    for (int k = 0; k < FIELD_SIZE; ++k) {
        ref.velocity_x[k] += dt * ref.spectral_x[k];
        ref.spectral_x[k] = ref.velocity_x[k];
        ref.velocity_y[k] += dt * ref.spectral_y[k];
        ref.spectral_y[k] = ref.velocity_y[k];
    }
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const int k = i + GRID_N * j;
            const float a = ref.spectral_x[k], b = ref.spectral_y[k];
            ref.velocity_x[k] = sample_periodic(ref.spectral_x, i, j, a, b, dt);
            ref.velocity_y[k] = sample_periodic(ref.spectral_y, i, j, a, b, dt);
        }
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            ref.spectral_x[i + SPECTRAL_STRIDE * j] = ref.velocity_x[i + GRID_N * j];
            ref.spectral_y[i + SPECTRAL_STRIDE * j] = ref.velocity_y[i + GRID_N * j];
        }
    fftwf_execute_dft_r2c(ref.forward, ref.spectral_x, reinterpret_cast<fftwf_complex*>(ref.spectral_x));
    fftwf_execute_dft_r2c(ref.forward, ref.spectral_y, reinterpret_cast<fftwf_complex*>(ref.spectral_y));
    literal_project(dt);
    fftwf_execute_dft_c2r(ref.inverse, reinterpret_cast<fftwf_complex*>(ref.spectral_x), ref.spectral_x);
    fftwf_execute_dft_c2r(ref.inverse, reinterpret_cast<fftwf_complex*>(ref.spectral_y), ref.spectral_y);
    const float scale = 1.0f / (float(GRID_N) * float(GRID_N)); // 0.0001 at 100
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            ref.velocity_x[i + GRID_N * j] = scale * ref.spectral_x[i + SPECTRAL_STRIDE * j];
            ref.velocity_y[i + GRID_N * j] = scale * ref.spectral_y[i + SPECTRAL_STRIDE * j];
        }
}

void literal_density_step(float dt) {
    for (int i = 0; i < GRID_N; ++i)
        for (int j = 0; j < GRID_N; ++j) {
            const int k = i + GRID_N * j;
            ref.density[k] = sample_periodic(ref.density_source, i, j, ref.velocity_x[k],
                                            ref.velocity_y[k], dt);
        }
}

double relative_l2(const float* got, const float* want, int count) {
    double error = 0, size = 0;
    for (int k = 0; k < count; ++k) {
        error += (double(got[k]) - want[k]) * (double(got[k]) - want[k]);
        size += double(want[k]) * want[k];
    }
    return size == 0 ? std::sqrt(error) : std::sqrt(error / size);
}

class LiteralReference : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_state();
        record_window_size(500, 500);
        for (float** field : {&ref.velocity_x, &ref.velocity_y, &ref.density, &ref.density_source,
                              &ref.force_x, &ref.force_y})
            *field = zero_floats(FIELD_SIZE);
        ref.spectral_x = zero_floats(SPECTRAL_SIZE);
        ref.spectral_y = zero_floats(SPECTRAL_SIZE);
        ref.forward = fftwf_plan_dft_r2c_2d(GRID_N, GRID_N, ref.spectral_x,
                                            reinterpret_cast<fftwf_complex*>(ref.spectral_x), FFTW_ESTIMATE);
        ref.inverse = fftwf_plan_dft_c2r_2d(GRID_N, GRID_N, reinterpret_cast<fftwf_complex*>(ref.spectral_x),
                                            ref.spectral_x, FFTW_ESTIMATE);
    }
    void TearDown() override {
        fftwf_destroy_plan(ref.forward);
        fftwf_destroy_plan(ref.inverse);
        for (float* field : {ref.velocity_x, ref.velocity_y, ref.density, ref.density_source,
                             ref.force_x, ref.force_y, ref.spectral_x, ref.spectral_y})
            fftwf_free(field);
    }

    // Stirs the solver's state with the pointer and hands the same push and paint to the
    // reference, so that both frames start from equal fields.
    static void stir(int frame) {
        on_pointer_drag(250 + int(120 * std::cos(0.7 * frame)), 250 + int(120 * std::sin(0.9 * frame)));
        std::copy_n(gas.force_x, FIELD_SIZE, ref.force_x);
        std::copy_n(gas.force_y, FIELD_SIZE, ref.force_y);
        std::copy_n(gas.density, FIELD_SIZE, ref.density);
    }

    static void expect_same_fields(double tolerance, int frame) {
        const struct { const char* name; const float* got; const float* want; } fields[] = {
            {"velocity_x", gas.velocity_x, ref.velocity_x}, {"velocity_y", gas.velocity_y, ref.velocity_y},
            {"density", gas.density, ref.density}, {"density_source", gas.density_source, ref.density_source},
            {"force_x", gas.force_x, ref.force_x}, {"force_y", gas.force_y, ref.force_y}};
        for (const auto& field : fields)
            ASSERT_LE(relative_l2(field.got, field.want, FIELD_SIZE), tolerance)
                << field.name << " after frame " << frame;
    }
};

// The solver reorganises the steps for speed (rows traced once, sources read through padded
// copies, factors cached per step) but does the same float operations on every value, so the
// fields agree to rounding: 1e-6 relative L2 allows a few ulps of reordering per frame over the
// run, far below the 1e-3 that a real fault (a wrong wave number, a swapped corner) shows.
TEST_F(LiteralReference, FramesMatchTheStepByStepDefinition) {
    const struct { float dt; int frames; } runs[] = {
        {0.5f, 120},  // the default step, the flow stirred every frame
        {0.05f, 40},  // a small step
        {-0.02f, 20}, // a negative step, still bounded over a few frames
        {60.0f, 3},   // departure points many periods away
        {0.5f, 40},   // and back, with the cached damping remade
    };
    int frame = 0;
    for (const auto& run : runs)
        for (int n = 0; n < run.frames; ++n, ++frame) {
            if (frame < 150) stir(frame);
            prepare_frame();
            velocity_step(run.dt);
            density_step(run.dt);
            literal_prepare();
            literal_velocity_step(run.dt);
            literal_density_step(run.dt);
            expect_same_fields(1e-6, frame);
        }
}

} // namespace
