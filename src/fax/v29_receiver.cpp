/*
 * Turns 8000 Hz line samples into descrambled data bits, one sample at a time and without
 * blocking. receive() mixes each sample down to baseband, keeps the last 64 and moves through the
 * stages idle, settle, timing and reference, until symbol() takes over with the two training
 * segments and then the data. Each stage leaves what the next one needs: timing sets the symbol
 * clock, reference the first gain, segment 3 a refined gain and the last phase. Losing the carrier
 * in any stage leads back to idle.
 */
#include "fax/v29_receiver.h"
#include <cmath>

namespace {

// Constellation units of the 9600 bit/s training points.
struct point {
    float re, im;
};
constexpr point point_a{-3, 0}, point_b{3, -3}, point_c{3, 0}, point_d{-3, 3};

constexpr float pi = 3.14159265358979f;
// Thirty steps a sample make the symbol period a whole number, 30 * 10 / 3 = 100, so the symbol
// clock adds up in integers without rounding error.
constexpr int units_per_symbol = v29_demodulator::phases * 10 / 3;   // 10/3 samples a symbol
// -28.5 dBm0 turns the carrier on, 3 dB less turns it off (a sine of peak
// 32767 being +3.14 dBm0).
constexpr float power_on = 368000.0f;
// The gap below power_on keeps a level near the threshold from switching the carrier on and off
// repeatedly.
constexpr float power_off = 184000.0f;

struct tables {
    float mix_re[80], mix_im[80];   // the 1700 Hz carrier repeats every 80 samples
    // One row of 40 coefficients for each thirtieth of a sample, so filtering and interpolating
    // between samples are a single sum.
    float filter[v29_demodulator::phases][2 * v29_demodulator::taps];
    float cos20[20], sin20[20];     // 1200 Hz (half the symbol rate) repeats every 20 samples
    tables() {
        for (int n = 0; n < 80; n++) {
            double a = -2 * M_PI * 17 * n / 80.0;
            mix_re[n] = float(std::cos(a));
            mix_im[n] = float(std::sin(a));
        }
        for (int n = 0; n < 20; n++) {
            cos20[n] = float(std::cos(0.3 * M_PI * n));
            sin20[n] = float(std::sin(0.3 * M_PI * n));
        }
        // Root raised cosine matched to the transmitter's pulse, windowed.
        const double beta = 0.25;
        constexpr int t = v29_demodulator::taps;
        for (int p = 0; p < v29_demodulator::phases; p++)
            for (int j = -t + 1; j <= t; j++) {
                // Distance from the wanted instant to sample j, at 0.3 symbols a sample. Row 10
                // with j = -3 gives 3.333 samples, exactly one symbol.
                double tau = double(p) / v29_demodulator::phases - j;   // samples
                double x = tau * 0.3;                                    // symbols
                double h;
                // The general formula is 0/0 at x = 0 and, with beta 0.25, at one symbol either
                // side, so both places use its limit. The tolerance catches values that rounding
                // moved slightly off.
                if (std::fabs(x) < 1e-9) {
                    h = 1 - beta + 4 * beta / M_PI;
                } else if (std::fabs(std::fabs(x) - 1 / (4 * beta)) < 1e-9) {
                    h = beta / std::sqrt(2.0) *
                        ((1 + 2 / M_PI) * std::sin(M_PI / (4 * beta)) + (1 - 2 / M_PI) * std::cos(M_PI / (4 * beta)));
                } else {
                    h = (std::sin(M_PI * x * (1 - beta)) + 4 * beta * x * std::cos(M_PI * x * (1 + beta))) /
                        (M_PI * x * (1 - 16 * beta * beta * x * x));
                }
                // The window is 1 at the centre and reaches 0 at 20 samples, so cutting the pulse
                // off there leaves no step.
                double w = 0.5 * (1 + std::cos(M_PI * tau / t));
                filter[p][j + t - 1] = float(h * w);
            }
    }
};
const tables& table() {
    // Built on first use. The constructor calls this, so the work is done before the first sample
    // arrives.
    static const tables t;
    return t;
}

float norm2(float re, float im) { return re * re + im * im; }

// The point nearest z among the 16 of 9600 bit/s: its phase in 45 degree
// steps and whether it is the outer one of its phase.
void slice(float re, float im, int& phase, int& outer, float& dre, float& dim) {
    float best = 1e30f;
    for (int k = 0; k < 8; k++)
        for (int o = 0; o < 2; o++) {
            // Points on the axes have radius 3 or 5; those on the diagonals are (1, 1) and (3, 3)
            // and their rotations.
            float r = (k & 1) ? (o ? 3 * 1.41421356f : 1.41421356f) : (o ? 5.0f : 3.0f);
            float a = float(k) * pi / 4;
            float pr = r * std::cos(a), pi_ = r * std::sin(a);
            float d = norm2(re - pr, im - pi_);
            if (d < best) {
                best = d;
                phase = k;
                outer = o;
                dre = pr;
                dim = pi_;
            }
        }
}

// The phase change of a symbol (in 45 degree steps) gives bits Q2 Q3 Q4.
constexpr int change_bits[8] = {1, 0, 2, 3, 7, 6, 4, 5};

}  // namespace

v29_demodulator::v29_demodulator() {
    table();
    restart();
}

void v29_demodulator::set_handlers(bit_handler bits, status_handler s, void* u) {
    on_bit = bits;
    on_status = s;
    user = u;
}

// The handlers stay set. The gain, sums, clock and descrambler need no clearing here, since the
// stages set them before use.
void v29_demodulator::restart() {
    phase = stage::idle;
    for (cplx& c : history) c = cplx();
    power = 0;
    symbols = 0;
    reported_trained = false;
}

void v29_demodulator::status(v29_status s) {
    if (on_status) on_status(user, int(s));
}

void v29_demodulator::emit_bit(int bit) {
    if (on_bit) on_bit(user, bit);
}

// The position is in thirtieths of a sample: 3100 is sample 103 and row 10, summed over samples 84
// to 123. Sample m + 20 must have arrived already, and m - 19 must still be among the last 64.
v29_demodulator::cplx v29_demodulator::filtered(int64_t at) const {
    const tables& t = table();
    int64_t m = at / phases;
    int p = int(at - m * phases);
    const float* h = t.filter[p];
    cplx y;
    for (int j = -taps + 1; j <= taps; j++) {
        const cplx& x = history[(m + j) & 63];
        float c = h[j + taps - 1];
        y.re += x.re * c;
        y.im += x.im * c;
    }
    return y;
}

void v29_demodulator::carrier_off() {
    phase = stage::idle;
    status(v29_status::carrier_down);
}

void v29_demodulator::receive(const int16_t* in, int count) {
    const tables& t = table();
    for (int i = 0; i < count; i++) {
        float x = in[i];
        int64_t n = samples++;
        history[n & 63] = cplx{x * t.mix_re[n % 80], x * t.mix_im[n % 80]};
        // A running mean over about 32 samples (4 ms), kept up in every stage because both carrier
        // decisions use it.
        power += (x * x - power) * (1.0f / 32);
        if (phase == stage::idle) {
            if (power > power_on) {
                phase = stage::settle;
                stage_start = n;
                status(v29_status::carrier_up);
            }
            continue;
        }
        // Tested before the failed stage is skipped, so a transmission whose training failed still
        // ends with carrier_down and the next one can train.
        if (power < power_off) {
            carrier_off();
            continue;
        }
        if (phase == stage::failed) continue;
        if (phase == stage::settle) {
            // After 44 samples the filter window of the first timing value lies wholly behind the
            // point where the carrier was detected.
            if (n - stage_start >= 24 + taps) {
                phase = stage::timing;
                mean = cos_sum = sin_sum = cplx();
                sums = 0;
                status(v29_status::training_in_progress);
            }
            continue;
        }
        if (phase == stage::timing) {
            // The alternations of the training's second segment are a tone of
            // half the symbol rate: its phase gives the symbol instants.
            int64_t at = n - taps;
            cplx y = filtered(at * phases);
            int k = int(at % 20);
            mean.re += y.re;
            mean.im += y.im;
            cos_sum.re += y.re * t.cos20[k];
            cos_sum.im += y.im * t.cos20[k];
            sin_sum.re += y.re * t.sin20[k];
            sin_sum.im += y.im * t.sin20[k];
            // 200 samples are 30 whole cycles of the tone, so a constant offset cancels out of
            // both sums.
            if (++sums < 200) continue;
            // The tone's direction in the complex plane is unknown. Projecting both sums on the
            // larger one removes it but leaves the sign open, which shifts theta by pi, one whole
            // symbol, and so does no harm.
            cplx w = norm2(cos_sum.re, cos_sum.im) >= norm2(sin_sum.re, sin_sum.im) ? cos_sum : sin_sum;
            float c = cos_sum.re * w.re + cos_sum.im * w.im;
            float s = -(sin_sum.re * w.re + sin_sum.im * w.im);
            float theta = std::atan2(s, c);
            // Peaks where 0.3 pi t + theta is a multiple of pi.
            int64_t base = int64_t(std::lround(-theta / pi * units_per_symbol));
            int64_t now = at * phases;
            // The first symbol instant after now. With theta = pi/4, base is -25; at sample 300
            // now is 9000, k0 is 91 and the next symbol lies at 9075.
            int64_t k0 = (now - base) / units_per_symbol + 1;
            next_symbol = base + k0 * units_per_symbol;
            phase = stage::reference;
            symbols = 0;
            even_sum = odd_sum = cplx();
            continue;
        }
        // A symbol waits for the 20 samples after it: one at 9075 (sample 302) is filtered when
        // sample 322 is in. The stage is tested again each time because symbol() can end the
        // training.
        while (phase != stage::idle && phase != stage::failed && next_symbol / phases + taps <= n) {
            cplx y = filtered(next_symbol);
            next_symbol += units_per_symbol;
            symbol(y);
        }
    }
}

void v29_demodulator::symbol(cplx y) {
    if (phase == stage::reference) {
        cplx& sum = (symbols & 1) ? odd_sum : even_sum;
        sum.re += y.re;
        sum.im += y.im;
        // Sixteen symbols of each kind are averaged to reduce noise.
        if (++symbols < 32) return;
        // Which of the two alternating points is A decides the gain.
        auto gain_for = [](cplx pa, cplx pb, cplx& g) {
            // g = (A - B) / (pa - pb)
            float nr = point_a.re - point_b.re, ni = point_a.im - point_b.im;
            float dr = pa.re - pb.re, di = pa.im - pb.im;
            float d = norm2(dr, di);
            // Equal averages give no gain; the huge error makes this pairing lose or the training
            // fail.
            if (d <= 0) return 1e30f;
            g.re = (nr * dr + ni * di) / d;
            g.im = (ni * dr - nr * di) / d;
            float ar = g.re * pa.re - g.im * pa.im - point_a.re, ai = g.re * pa.im + g.im * pa.re - point_a.im;
            float br = g.re * pb.re - g.im * pb.im - point_b.re, bi = g.re * pb.im + g.im * pb.re - point_b.im;
            return norm2(ar, ai) + norm2(br, bi);
        };
        cplx pe{even_sum.re / 16, even_sum.im / 16}, po{odd_sum.re / 16, odd_sum.im / 16};
        cplx g1, g2;
        float r1 = gain_for(pe, po, g1), r2 = gain_for(po, pe, g2);
        gain = r1 <= r2 ? g1 : g2;
        // On a clean line the right pairing has error 0 and the swapped one 9 + 9 = 18, so more
        // than 4 fits neither well.
        if ((r1 <= r2 ? r1 : r2) > 4) {
            phase = stage::failed;
            status(v29_status::training_failed);
            return;
        }
        phase = stage::segment2;
        symbols = 0;
        return;
    }
    float zr = gain.re * y.re - gain.im * y.im, zi = gain.re * y.im + gain.im * y.re;
    if (phase == stage::segment2) {
        float da = norm2(zr - point_a.re, zi - point_a.im), db = norm2(zr - point_b.re, zi - point_b.im);
        float dc = norm2(zr - point_c.re, zi - point_c.im), dd = norm2(zr - point_d.re, zi - point_d.im);
        float ab = da < db ? da : db, cd = dc < dd ? dc : dd;
        if (cd >= ab) {
            // Bounds the wait for segment 3: the 201st symbol still nearer A or B fails the
            // training.
            if (++symbols > 200) {
                phase = stage::failed;
                status(v29_status::training_failed);
            }
            return;
        }
        // No return here: the symbol that revealed the change is already the first of segment 3.
        phase = stage::segment3;
        symbols = 0;
        error_sum = 0;
    }
    if (phase == stage::segment3) {
        float dc = norm2(zr - point_c.re, zi - point_c.im), dd = norm2(zr - point_d.re, zi - point_d.im);
        point d = dc <= dd ? point_c : point_d;
        // C lies at 0 degrees, D at 135, or 3 steps. The last one kept is the reference for the
        // first data symbol's phase change.
        last_phase = dc <= dd ? 0 : 3;
        float er = d.re - zr, ei = d.im - zi;
        // The first 256 symbols let the gain settle; only the last 128 are judged.
        if (symbols >= 256) error_sum += norm2(er, ei);
        // One complex tap, normalised LMS: follows the line's gain and phase.
        float yy = norm2(y.re, y.im);
        if (yy > 0) {
            // Dividing by the sample's power makes the step independent of line level: each update
            // removes 5% of the error.
            float mu = 0.05f / yy;
            gain.re += mu * (er * y.re + ei * y.im);
            gain.im += mu * (ei * y.re - er * y.im);
        }
        if (++symbols < 384) return;
        if (error_sum / 128 > 1.0f) {
            phase = stage::failed;
            status(v29_status::training_failed);
            return;
        }
        phase = stage::data;
        scramble = 0;
        status(v29_status::training_succeeded);
        return;
    }
    if (phase != stage::data) return;
    int ph = 0, outer = 0;
    float dr = 0, di = 0;
    slice(zr, zi, ph, outer, dr, di);
    float er = dr - zr, ei = di - zi;
    float yy = norm2(y.re, y.im);
    if (yy > 0) {
        // A smaller step than in training, as a wrong decision here pulls the gain the wrong way.
        float mu = 0.01f / yy;
        gain.re += mu * (er * y.re + ei * y.im);
        gain.im += mu * (ei * y.re - er * y.im);
    }
    // The mask wraps negative differences: from phase 6 to 1 is -5, which becomes 3 and gives bits
    // 0 1 1.
    int change = change_bits[(ph - last_phase) & 7];
    last_phase = ph;
    int quad[4] = {outer, (change >> 2) & 1, (change >> 1) & 1, change & 1};
    for (int b : quad) {
        // Descrambles with the line bits 18 and 23 places back. The register takes received bits,
        // not output, so it holds nothing else after 23 of them and a line error soon passes out
        // of it.
        int out = b ^ int((scramble >> 17) & 1) ^ int((scramble >> 22) & 1);
        scramble = (scramble << 1) | uint32_t(b);
        emit_bit(out);
    }
}
