"""The method's exact factors, measured through the module's field views against theory: the
viscous factor of each mode, the damping and phase of the linear reads, the Taylor-Green
vortex's decay and its excess, the gas total a vortex does not keep, and the share of the
divergence that the column kx = n / 2 keeps. docs/numerics.md states the figures.

Spectra come from NumPy's transforms in double, not from the solver's; the expected factors from
the formulas, never from the solver's constants."""
import numpy
import pytest

import gas_solver

# Per frame a velocity mode of wave vector k, in whole cycles per box, keeps exp(-0.001 dt |k|^2):
# in box units a kinematic viscosity of 0.001 / (4 pi^2), about 2.5e-5.
VISCOSITY_IN_CYCLES = 0.001
# Per frame the density is faded by this before it is carried.
FADE = 0.995
EPSILON = float(numpy.finfo(numpy.float32).eps)


def centres(grid):
    """Cell centres (x, y) in box units, as arrays broadcasting to (row j, column i)."""
    c = (numpy.arange(grid) + 0.5) / grid
    return c[None, :], c[:, None]


def session(grid, dt):
    s = gas_solver.Session(grid=grid)
    s.time_step = dt
    return s


def spectrum(field):
    return numpy.fft.fft2(field.astype(numpy.float64))


def linear_read_factor(kappa, shift):
    """What reading e^(i kappa i) linearly between grid points at i - shift gives, over the mode:
    e^(-i kappa w) (1 - p + p e^(-i kappa)), w and p the whole and fractional parts of the shift."""
    whole = numpy.floor(shift)
    p = shift - whole
    return numpy.exp(-1j * kappa * whole) * (1 - p + p * numpy.exp(-1j * kappa))


def wave_numbers(grid):
    """Wave numbers in cycles per box of NumPy's full spectrum, along x (columns) and y (rows)."""
    k = numpy.fft.fftfreq(grid, 1.0 / grid)
    return k[None, :], k[:, None]


# A shear flow, one component varying along the other axis only, with a uniform wind along that
# axis (or none): the varying component is read linearly at the wind's shift, its modes are across
# their wave vectors and so kept by the projection, and each is damped by viscosity alone. White
# noise along the axis puts every mode in at once. No flow carries gas along the varying axis, so
# no other read enters; the cell centres of a power of two, and these winds' shifts, are exact.
@pytest.mark.parametrize("grid, varying, wind, dt", [
    (64, "velocity_x", 0.0, 0.5),
    (64, "velocity_y", 0.0, 5.0),
    (128, "velocity_x", 0.0, 0.5),
    (64, "velocity_x", 0.375 / 64 / 0.5, 0.5),      # shifted 0.375 of a cell a frame
    (128, "velocity_y", -2.8125 / 128 / 0.5, 0.5),  # 2.8125 cells against the axis
])
def test_each_shear_mode_keeps_its_viscous_and_linear_read_factors(grid, varying, wind, dt):
    s = session(grid, dt)
    profile = numpy.random.default_rng(grid).uniform(-1e-3, 1e-3, grid).astype(numpy.float32)
    start = numpy.empty((grid, grid), numpy.float32)
    across = "velocity_y" if varying == "velocity_x" else "velocity_x"
    if varying == "velocity_x":
        start[:] = profile[:, None]  # varies with the row j, along y
    else:
        start[:] = profile[None, :]  # varies with the column i, along x
    getattr(s, varying)[:] = start
    getattr(s, across)[:] = wind
    s.frame(1)
    kx, ky = wave_numbers(grid)
    k = ky if varying == "velocity_x" else kx
    shift = numpy.float32(dt) * numpy.float32(wind) * grid
    expected = (numpy.exp(-VISCOSITY_IN_CYCLES * dt * k * k)
                * linear_read_factor(2 * numpy.pi * k / grid, float(shift)))
    before, after = spectrum(start), spectrum(getattr(s, varying))
    typical = numpy.sqrt(numpy.sum(numpy.abs(before) ** 2) / grid)  # over the n modes in use
    # float rounding of the read and of the solver's transforms: up to 3e-7 of a typical mode
    assert numpy.abs(after - expected * before).max() <= 2e-6 * typical
    assert numpy.abs(getattr(s, across) - numpy.float32(wind)).max() <= 1e-6 * max(abs(wind), 1e-3)


# Density carried by a uniform wind: every mode (kx, ky) comes out faded and multiplied by the
# linear read factors of the shift along x and along y (bilinear reads are the product of two
# linear ones). At a power of two with shifts of few binary digits the departure points are
# exact and only the blend rounds; elsewhere each point is off by the rounding of a position
# below 2 n, which moves each cell's weights by up to 2 n FLT_EPSILON (CENTRE_BLEND in the C++
# tests): bounded over all modes by Parseval.
@pytest.mark.parametrize("grid, shift_x, shift_y, exact", [
    (64, 0.375, 0.0, True),
    (64, 0.8125, -1.25, True),
    (128, -3.5, 0.0625, True),
    (100, 0.6150, -1.8550, False),
])
def test_each_density_mode_keeps_the_fade_and_the_bilinear_read_factors(grid, shift_x, shift_y,
                                                                         exact):
    dt = 0.5
    s = session(grid, dt)
    start = numpy.random.default_rng(grid + 1).uniform(0, 1, (grid, grid)).astype(numpy.float32)
    wind_x, wind_y = numpy.float32(shift_x / grid / dt), numpy.float32(shift_y / grid / dt)
    s.density[:] = start
    s.velocity_x[:] = wind_x
    s.velocity_y[:] = wind_y
    s.frame(1)
    kx, ky = wave_numbers(grid)
    # the shift of the float velocity over the float step, in cells
    cells_x = float(numpy.float32(dt) * wind_x) * grid
    cells_y = float(numpy.float32(dt) * wind_y) * grid
    expected = (FADE * linear_read_factor(2 * numpy.pi * kx / grid, cells_x)
                * linear_read_factor(2 * numpy.pi * ky / grid, cells_y))
    before, after = spectrum(start), spectrum(s.density)
    error = numpy.abs(after - expected * before)
    if exact:
        typical = numpy.sqrt(numpy.mean(numpy.abs(before) ** 2))
        assert error.max() <= 2e-6 * typical  # the blend's rounding: up to 6e-7
    else:
        # Parseval: the modes' root mean square error is n times the cells', and a cell errs by
        # at most its weights' error times the values' range of 1, along each of the two axes.
        assert numpy.sqrt(numpy.mean(error ** 2)) <= grid * 2 * (2 * grid * EPSILON)


def taylor_green(grid, amplitude):
    x, y = centres(grid)
    return taylor_green_at(x, y, amplitude)


def taylor_green_at(x, y, amplitude):
    """The Taylor-Green vortex of one cycle per box each way: u = A sin 2 pi x cos 2 pi y,
    v = -A cos 2 pi x sin 2 pi y; divergence-free, |k|^2 = 2, steady but for viscosity."""
    return (amplitude * numpy.sin(2 * numpy.pi * x) * numpy.cos(2 * numpy.pi * y),
            -amplitude * numpy.cos(2 * numpy.pi * x) * numpy.sin(2 * numpy.pi * y))


def taylor_green_excess(grid, amplitude, dt):
    """The vortex's decay in one frame beyond the viscous factor exp(-0.001 dt 2), as a rate:
    -ln(kept / viscous), the amplitude kept measured by projecting onto the vortex."""
    u, v = taylor_green(grid, amplitude)
    s = session(grid, dt)
    s.velocity_x[:] = u
    s.velocity_y[:] = v
    s.frame(1)
    kept = (numpy.sum(s.velocity_x * u) + numpy.sum(s.velocity_y * v)) / numpy.sum(u * u + v * v)
    return -numpy.log(kept / numpy.exp(-VISCOSITY_IN_CYCLES * dt * 2))


def back_trace_excess(amplitude, dt, points=512):
    """The same excess for the one-step back-trace in continuous space: the analytic vortex read
    exactly at x - dt u(x), projected onto itself (the projection keeps its own component)."""
    x, y = centres(points)
    u, v = taylor_green_at(x, y, amplitude)
    u_read, v_read = taylor_green_at(x - dt * u, y - dt * v, amplitude)
    return -numpy.log(numpy.sum(u_read * u + v_read * v) / numpy.sum(u * u + v * v))


# Bilinear reads damp the vortex by a numerical viscosity of the order of the shift times the
# cell: at a slow vortex the excess over the viscous decay halves with each doubling of the grid.
def test_taylor_green_excess_halves_with_each_doubling_of_the_grid():
    excess = [taylor_green_excess(grid, 0.005, 0.5) for grid in (64, 128, 256)]
    floor = back_trace_excess(0.005, 0.5)
    assert all(e > floor for e in excess)
    for coarse, fine in zip(excess, excess[1:]):
        assert 1.8 <= coarse / fine <= 2.25


# At a fast vortex, moving more than a cell a frame, the back-trace along the arrival point's
# velocity, first order in time, dominates: the excess tends to the continuous back-trace's,
# (pi A dt)^2 to leading order. The reads add 1/2 p (1 - p) h^2 a frame for fractions p of a cell
# that no longer grow with the speed: second order, the excess over the floor falls at least
# threefold with each doubling.
def test_taylor_green_excess_of_a_fast_vortex_tends_to_the_back_traces():
    excess = [taylor_green_excess(grid, 0.05, 0.5) for grid in (64, 128, 256)]
    floor = back_trace_excess(0.05, 0.5)
    assert floor == pytest.approx((numpy.pi * 0.05 * 0.5) ** 2, rel=0.02)
    assert excess[-1] == pytest.approx(floor, rel=0.03)
    for coarse, fine in zip(excess, excess[1:]):
        assert coarse - floor >= 3 * (fine - floor) > 0


def blob_at(x, y, x0, y0, width=0.1):
    dx = (x - x0 + 0.5) % 1 - 0.5
    dy = (y - y0 + 0.5) % 1 - 0.5
    return numpy.exp(-(dx * dx + dy * dy) / width ** 2)


# The back-trace map x -> x - dt u(x) does not keep areas, though u is divergence-free (its
# Jacobian is 1 + dt^2 det grad u): gas at the vortex's centre, where det grad u > 0, is lost, and
# gas at the saddle between vortices gained, by what the map's reads of the smooth blob predict.
@pytest.mark.parametrize("centre, sign", [(0.25, -1), (0.0, +1)])
def test_a_vortex_changes_the_gas_total_by_its_back_trace_maps_area(centre, sign):
    grid, dt = 128, 0.5
    x, y = centres(grid)
    u, v = taylor_green(grid, 0.05)
    s = session(grid, dt)
    s.velocity_x[:] = u
    s.velocity_y[:] = v
    s.density[:] = blob_at(x, y, centre, centre)
    total = numpy.sum(s.density, dtype=numpy.float64)
    s.frame(1)
    change = numpy.sum(s.density, dtype=numpy.float64) / (FADE * total) - 1
    # along the new velocity, which the density step uses
    traced = blob_at(x - dt * s.velocity_x.astype(numpy.float64),
                     y - dt * s.velocity_y.astype(numpy.float64), centre, centre)
    predicted = numpy.sum(traced) / numpy.sum(blob_at(x, y, centre, centre)) - 1
    assert numpy.sign(change) == sign and abs(predicted) > 1e-2
    assert change == pytest.approx(predicted, rel=0.01)


# A uniform wind's reads keep the total: each cell's value is spread over the cells that read it
# with weights summing to one. To the rounding of the sum.
def test_a_uniform_wind_keeps_the_gas_total():
    grid = 100
    s = session(grid, 0.5)
    s.density[:] = numpy.random.default_rng(3).uniform(0, 1, (grid, grid))
    s.velocity_x[:] = 0.0123
    s.velocity_y[:] = -0.0371
    total = numpy.sum(s.density, dtype=numpy.float64)
    s.frame(1)
    assert numpy.sum(s.density, dtype=numpy.float64) == pytest.approx(FADE * total, rel=1e-6)


def wave_y_of_rows(grid):
    """The solver's wave number along y of each transform row j: j up to n / 2 (row n / 2 counts
    as +n / 2), j - n beyond."""
    j = numpy.arange(grid)
    return numpy.where(j <= grid // 2, j, j - grid).astype(numpy.float64)


def divergence_norm(u_hat, v_hat, grid):
    """sqrt of the sum over the half spectrum (rows j, columns c = 0 .. n / 2, the inner columns
    standing for their conjugates too) of |kx U + ky V|^2, kx = c."""
    kx = numpy.arange(grid // 2 + 1)[None, :]
    ky = wave_y_of_rows(grid)[:, None]
    weight = numpy.full(grid // 2 + 1, 2.0)
    weight[0] = weight[-1] = 1.0
    return numpy.sqrt(numpy.sum(weight * numpy.abs(kx * u_hat + ky * v_hat) ** 2))


def nyquist_column_kept(u_hat, v_hat, grid, dt):
    """What the projection leaves of the column c = n / 2, in which rows j and n - j are the two
    halves of one real wave, projected along (n / 2, ky) and (n / 2, -ky): the inverse transform
    keeps their conjugate-symmetric part, the mean of the two projections, diag(ky^2, kx^2) / r,
    damped as any mode. Row n / 2 is its own partner and keeps its exact projection."""
    a, b = grid / 2, wave_y_of_rows(grid)
    r = a * a + b * b
    damping = numpy.exp(-VISCOSITY_IN_CYCLES * numpy.float32(dt) * r)
    u_kept = numpy.zeros_like(u_hat)
    v_kept = numpy.zeros_like(v_hat)
    u_kept[:, -1] = damping * b * b / r * u_hat[:, -1]
    v_kept[:, -1] = damping * a * a / r * v_hat[:, -1]
    u_kept[grid // 2, -1] = v_kept[grid // 2, -1] = 0  # its divergence is removed
    return u_kept, v_kept


# A white-noise flow, slow enough that its self-advection moves nothing (under 1e-4 of a cell):
# after a frame every column but c = n / 2 is divergence-free, and the divergence that survives
# is what the mean of the column's two projections predicts.
@pytest.mark.parametrize("dt", [0.5, 0.001])
@pytest.mark.parametrize("grid", [64, 100, 256])
def test_the_divergence_surviving_a_frame_is_the_nyquist_columns(grid, dt):
    draw = numpy.random.default_rng(grid + 2)
    u = draw.uniform(-1e-6, 1e-6, (grid, grid)).astype(numpy.float32)
    v = draw.uniform(-1e-6, 1e-6, (grid, grid)).astype(numpy.float32)
    s = session(grid, dt)
    s.velocity_x[:] = u
    s.velocity_y[:] = v
    s.frame(1)
    u0, v0 = numpy.fft.rfft2(u.astype(numpy.float64)), numpy.fft.rfft2(v.astype(numpy.float64))
    u1 = numpy.fft.rfft2(s.velocity_x.astype(numpy.float64))
    v1 = numpy.fft.rfft2(s.velocity_y.astype(numpy.float64))
    before = divergence_norm(u0, v0, grid)
    share = divergence_norm(u1, v1, grid) / before
    predicted = divergence_norm(*nyquist_column_kept(u0, v0, grid, dt), grid) / before
    u1[:, -1] = v1[:, -1] = 0
    assert divergence_norm(u1, v1, grid) <= 1e-6 * before  # the transforms' rounding: 6e-8
    # The same rounding bounds the measured share from below, where viscosity has taken the
    # column (1.7e-6 of the divergence is left at 256).
    assert share == pytest.approx(predicted, rel=1e-3, abs=1e-7)
