// Synthesizes the program's wave files from oscillators, filters and seeded noise, so the build
// needs no recorded sound and gives the same bytes every time. Usage: yammerly_soundgen FOLDER
//
// Every sound is rendered at full precision, then trimmed so it starts at once, given short fades
// against clicks and scaled to a peak of -3 dBFS, and written as 16-bit PCM mono.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int rate = 22050;
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double nyquistGuard = 0.45 * rate; // partials above this are left out

using Signal = std::vector<double>;

int samplesFor(double seconds)
{
    return static_cast<int>(std::lround(seconds * rate));
}

double timeOf(int sample)
{
    return static_cast<double>(sample) / rate;
}

// Linear interpolation from a to b as x goes from 0 to 1 (clamped).
double lerp(double a, double b, double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return a + (b - a) * x;
}

double semitones(double base, double steps)
{
    return base * std::pow(2.0, steps / 12.0);
}

// xorshift32: small, fast and the same on every machine.
class Noise {
public:
    explicit Noise(std::uint32_t seed)
        : m_state(seed ? seed : 0x9e3779b9u)
    {
    }

    double uniform() // -1 .. 1
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<double>(m_state) / 2147483648.0 - 1.0;
    }

    // Roughly normal: sum of four uniforms.
    double gaussian() { return (uniform() + uniform() + uniform() + uniform()) * 0.5; }

private:
    std::uint32_t m_state;
};

// Two-pole resonator with unity gain at 0 Hz; chained, these shape a vowel from a glottal source.
class Resonator {
public:
    void set(double frequency, double bandwidth)
    {
        const double r = std::exp(-pi * bandwidth / rate);
        m_c = -r * r;
        m_b = 2.0 * r * std::cos(twoPi * frequency / rate);
        m_a = 1.0 - m_b - m_c;
    }

    double operator()(double x)
    {
        const double y = m_a * x + m_b * m_y1 + m_c * m_y2;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    double m_a = 1.0, m_b = 0.0, m_c = 0.0;
    double m_y1 = 0.0, m_y2 = 0.0;
};

// Constant-peak band-pass (RBJ biquad), for noise bands and body resonances.
class BandPass {
public:
    BandPass(double frequency, double q) { set(frequency, q); }

    void set(double frequency, double q)
    {
        const double w = twoPi * frequency / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        m_b0 = alpha / a0;
        m_a1 = -2.0 * std::cos(w) / a0;
        m_a2 = (1.0 - alpha) / a0;
    }

    double operator()(double x)
    {
        const double y = m_b0 * x - m_b0 * m_x2 - m_a1 * m_y1 - m_a2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        return y;
    }

private:
    double m_b0 = 0.0, m_a1 = 0.0, m_a2 = 0.0;
    double m_x1 = 0.0, m_x2 = 0.0, m_y1 = 0.0, m_y2 = 0.0;
};

class OnePole {
public:
    explicit OnePole(double cutoff) { set(cutoff); }
    void set(double cutoff) { m_k = 1.0 - std::exp(-twoPi * cutoff / rate); }
    double lowPass(double x) { return m_y += m_k * (x - m_y); }
    double highPass(double x) { return x - lowPass(x); }

private:
    double m_k = 0.0;
    double m_y = 0.0;
};

// Phase accumulator for oscillators whose frequency changes from sample to sample.
class Phase {
public:
    double advance(double frequency)
    {
        const double now = m_phase;
        m_phase += twoPi * frequency / rate;
        if (m_phase > twoPi)
            m_phase -= twoPi;
        return now;
    }

private:
    double m_phase = 0.0;
};

// Band-limited sawtooth and square by summing their partials below the guard frequency.
double saw(double phase, double frequency)
{
    double sum = 0.0;
    for (int k = 1; k * frequency < nyquistGuard; ++k)
        sum += std::sin(k * phase) / k;
    return sum * (2.0 / pi);
}

double square(double phase, double frequency)
{
    double sum = 0.0;
    for (int k = 1; k * frequency < nyquistGuard; k += 2)
        sum += std::sin(k * phase) / k;
    return sum * (4.0 / pi);
}

// Adds a piece at a time, its last 15 ms faded so a piece cut off while still ringing does not click.
void mixInto(Signal& out, const Signal& in, double atSeconds, double gain = 1.0)
{
    const std::size_t offset = static_cast<std::size_t>(samplesFor(atSeconds));
    const std::size_t fade = std::min(in.size(), static_cast<std::size_t>(samplesFor(0.015)));
    if (out.size() < offset + in.size())
        out.resize(offset + in.size(), 0.0);
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::size_t left = in.size() - i;
        const double tail = left < fade ? static_cast<double>(left) / static_cast<double>(fade) : 1.0;
        out[offset + i] += gain * tail * in[i];
    }
}

// Attack, then exponential decay with time constant tau; zero after length.
double strike(double t, double attack, double tau)
{
    if (t < 0.0)
        return 0.0;
    const double rise = attack > 0.0 ? std::min(1.0, t / attack) : 1.0;
    return rise * std::exp(-t / tau);
}

// Attack, hold, release: a note that sounds as long as a key is held.
double held(double t, double length, double attack, double release)
{
    if (t < 0.0 || t > length + release)
        return 0.0;
    if (t < attack)
        return t / attack;
    if (t <= length)
        return 1.0;
    return 1.0 - (t - length) / release;
}

// ---------------------------------------------------------------------------------------------
// A small formant voice: a glottal pulse source and aspiration noise through a chain of formant
// resonators, plus frication noise through its own band, all steered by keyframes.

struct VoiceFrame {
    double time;       // seconds
    double f0;         // Hz
    double voicing;    // glottal source amplitude
    double aspiration; // breath noise, shaped by the formants
    double frication;  // burst noise, in its own band
    double f1, f2, f3, f4;
    double b1, b2, b3;
    double fricFreq = 2500.0;
};

VoiceFrame interpolate(const std::vector<VoiceFrame>& frames, double t)
{
    if (t <= frames.front().time)
        return frames.front();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const VoiceFrame& a = frames[i - 1];
        const VoiceFrame& b = frames[i];
        if (t <= b.time) {
            const double x = (t - a.time) / std::max(1e-9, b.time - a.time);
            return VoiceFrame{t,
                              lerp(a.f0, b.f0, x),
                              lerp(a.voicing, b.voicing, x),
                              lerp(a.aspiration, b.aspiration, x),
                              lerp(a.frication, b.frication, x),
                              lerp(a.f1, b.f1, x),
                              lerp(a.f2, b.f2, x),
                              lerp(a.f3, b.f3, x),
                              lerp(a.f4, b.f4, x),
                              lerp(a.b1, b.b1, x),
                              lerp(a.b2, b.b2, x),
                              lerp(a.b3, b.b3, x),
                              lerp(a.fricFreq, b.fricFreq, x)};
        }
    }
    return frames.back();
}

// Derivative of a smooth glottal flow pulse (opening as a raised cosine, quicker closing), which
// already carries the lip radiation's tilt. phase: 0..1 of one period.
double glottalFlow(double phase)
{
    constexpr double opening = 0.40;
    constexpr double closing = 0.16;
    if (phase < opening)
        return 0.5 * (1.0 - std::cos(pi * phase / opening));
    if (phase < opening + closing)
        return std::cos(0.5 * pi * (phase - opening) / closing);
    return 0.0;
}

Signal speak(const std::vector<VoiceFrame>& frames, std::uint32_t seed, double jitter = 0.01)
{
    Noise noise(seed);
    const int n = samplesFor(frames.back().time + 0.03); // let the resonators ring out
    Signal out(static_cast<std::size_t>(n));
    Resonator r1, r2, r3, r4, r5;
    r5.set(3800.0, 300.0);
    BandPass fric(2500.0, 2.0);
    double phase = 0.0;
    double periodF0 = frames.front().f0;
    double lastFlow = 0.0;
    double lowNoise = 0.0;
    for (int i = 0; i < n; ++i) {
        const VoiceFrame p = interpolate(frames, timeOf(i));
        phase += periodF0 / rate;
        if (phase >= 1.0) {
            phase -= 1.0;
            periodF0 = p.f0 * (1.0 + jitter * noise.gaussian()); // a little jitter sounds alive
        }
        const double flow = glottalFlow(phase);
        const double source = (flow - lastFlow) * rate / (periodF0 * 8.0);
        lastFlow = flow;
        // Breath noise, stronger while the glottis is open; slightly low-passed.
        lowNoise += 0.6 * (noise.uniform() - lowNoise);
        const double breath = lowNoise * (0.6 + 0.4 * flow);
        r1.set(p.f1, p.b1);
        r2.set(p.f2, p.b2);
        r3.set(p.f3, p.b3);
        r4.set(p.f4, 250.0);
        double x = p.voicing * source + p.aspiration * breath;
        x = r5(r4(r3(r2(r1(x)))));
        fric.set(p.fricFreq, 2.5);
        x += p.frication * fric(noise.uniform());
        out[static_cast<std::size_t>(i)] = x;
    }
    return out;
}

// Common vowel targets (adult voice).
struct Vowel {
    double f1, f2, f3, f4;
    double b1, b2, b3;
};
constexpr Vowel vowelA{780.0, 1250.0, 2600.0, 3400.0, 90.0, 100.0, 140.0};  // "ah"
constexpr Vowel vowelI{280.0, 2250.0, 2950.0, 3500.0, 60.0, 100.0, 150.0};  // "ee"
constexpr Vowel vowelAe{680.0, 1720.0, 2420.0, 3400.0, 80.0, 100.0, 140.0}; // "a" as in back

VoiceFrame frame(double t, double f0, double voicing, double aspiration, const Vowel& v, double frication = 0.0,
                 double fricFreq = 2500.0)
{
    return VoiceFrame{t, f0, voicing, aspiration, frication, v.f1, v.f2, v.f3, v.f4, v.b1, v.b2, v.b3, fricFreq};
}

// ---------------------------------------------------------------------------------------------
// The sounds.

// "Ha-ha-ha-ha": breathy "h" onsets into an open vowel, the pitch falling and the bursts fading
// as a laugh runs out of breath.
Signal laugh()
{
    std::vector<VoiceFrame> f;
    const double pitches[] = {290.0, 270.0, 250.0, 228.0};
    const double loudness[] = {1.0, 0.9, 0.8, 0.65};
    double t = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double p = pitches[i];
        const double a = loudness[i];
        const Vowel h{650.0, 1300.0, 2600.0, 3400.0, 200.0, 200.0, 250.0}; // "h" before "ah"
        f.push_back(frame(t, p, 0.0, 3.2 * a, h));
        f.push_back(frame(t + 0.04, p * 1.04, 0.2 * a, 2.6 * a, h));
        f.push_back(frame(t + 0.06, p * 1.05, 1.0 * a, 0.6 * a, vowelA));
        f.push_back(frame(t + 0.13, p, 0.9 * a, 0.6 * a, vowelA));
        f.push_back(frame(t + 0.16, p * 0.93, 0.0, 0.8 * a, vowelA));
        f.push_back(frame(t + 0.19, p * 0.93, 0.0, 0.0, vowelA));
        t += 0.2;
    }
    return speak(f, 11, 0.02);
}

// A cuckoo clock: two little pipes, the second a major third below, sounded twice.
Signal cuckoo()
{
    Signal out;
    Noise noise(23);
    auto pipe = [&](double frequency, double length) {
        Signal s(static_cast<std::size_t>(samplesFor(length + 0.06)));
        Phase ph;
        BandPass breathBand(frequency * 2.0, 3.0);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = timeOf(static_cast<int>(i));
            const double env = held(t, length, 0.012, 0.05);
            const double droop = 1.0 + 0.015 * std::exp(-t / 0.02); // pipes speak a touch sharp
            const double x = ph.advance(frequency * droop);
            const double tone = std::sin(x) + 0.18 * std::sin(2 * x) + 0.06 * std::sin(3 * x);
            const double breath = breathBand(noise.uniform()) * 0.25;
            s[i] = env * (tone + breath);
        }
        return s;
    };
    const double high = 740.0;
    const double low = semitones(high, -4.0);
    mixInto(out, pipe(high, 0.15), 0.00);
    mixInto(out, pipe(low, 0.30), 0.20);
    mixInto(out, pipe(high, 0.15), 0.66, 0.95);
    mixInto(out, pipe(low, 0.32), 0.86, 0.95);
    return out;
}

// Two coughs: an explosive breath through an open throat, roughened by a few creaky voiced
// pulses, each dying away fast.
Signal cough()
{
    auto one = [](std::uint32_t seed, double length, double pitch) {
        const Vowel throat{620.0, 1450.0, 2500.0, 3500.0, 160.0, 180.0, 250.0};
        const Vowel after{520.0, 1350.0, 2450.0, 3400.0, 200.0, 220.0, 280.0};
        std::vector<VoiceFrame> f;
        f.push_back(frame(0.0, pitch, 0.0, 2.2, throat, 0.6, 1800.0));
        f.push_back(frame(0.012, pitch, 0.4, 2.0, throat, 0.3, 1800.0));
        f.push_back(frame(0.05, pitch * 0.95, 0.55, 1.3, throat));
        f.push_back(frame(length * 0.5, pitch * 0.85, 0.3, 0.7, after));
        f.push_back(frame(length, pitch * 0.8, 0.0, 0.0, after));
        return speak(f, seed, 0.12);
    };
    Signal out;
    mixInto(out, one(31, 0.26, 125.0), 0.0);
    mixInto(out, one(37, 0.22, 115.0), 0.36, 0.75);
    return out;
}

// A boing: a twanged spring whose pitch leaps up and wobbles as it rings out, with the dry
// metallic chirp of the spring at the start.
Signal spring()
{
    const double length = 0.95;
    Signal out(static_cast<std::size_t>(samplesFor(length)));
    Noise noise(41);
    Phase ph, chirpPhase;
    OnePole bright(3000.0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(static_cast<int>(i));
        const double glide = lerp(170.0, 330.0, 1.0 - std::exp(-t / 0.05));
        const double wobble = 1.0 + 0.16 * std::exp(-t / 0.35) * std::sin(twoPi * 12.0 * t);
        const double f = glide * wobble * (1.0 - 0.08 * t);
        const double x = ph.advance(f);
        double tone = 0.0;
        for (int k = 1; k <= 10 && k * f < nyquistGuard; ++k) {
            // A moving peak of partials gives the "oi" of the boing.
            const double peak = 2.0 + 2.5 * std::exp(-t / 0.25);
            const double emphasis = 1.0 / (1.0 + 0.6 * (k - peak) * (k - peak));
            tone += (1.0 / k + emphasis) * std::sin(k * x);
        }
        bright.set(800.0 + 3500.0 * std::exp(-t / 0.2));
        tone = bright.lowPass(tone);
        const double chirpFreq = 4200.0 * std::exp(-t / 0.025) + 400.0;
        const double chirp = std::sin(chirpPhase.advance(chirpFreq)) * strike(t, 0.001, 0.03);
        const double click = noise.uniform() * strike(t, 0.0005, 0.006);
        out[i] = strike(t, 0.003, 0.32) * tone + 0.5 * chirp + 0.4 * click;
    }
    return out;
}

// A honk: a square and a sawtooth a major third apart, each doubled a few hertz off so they beat,
// through the bright band of a horn's bell. Two honks.
Signal horn()
{
    auto honk = [](double length, std::uint32_t seed) {
        Signal s(static_cast<std::size_t>(samplesFor(length + 0.04)));
        Noise noise(seed);
        Phase a1, a2, b1, b2;
        BandPass bell(2300.0, 0.9);
        BandPass body(520.0, 1.2);
        const double lowTone = 392.0;
        const double highTone = semitones(lowTone, 4.0);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = timeOf(static_cast<int>(i));
            const double env = held(t, length, 0.008, 0.035);
            const double sag = 1.0 - 0.02 * std::exp(-t / 0.03);
            const double fl = lowTone * sag;
            const double fh = highTone * sag;
            double x = square(a1.advance(fl), fl) + square(a2.advance(fl + 2.5), fl + 2.5);
            x += saw(b1.advance(fh), fh) + saw(b2.advance(fh - 3.0), fh - 3.0);
            x += 0.05 * noise.uniform();
            s[i] = env * (1.6 * bell(x) + 0.8 * body(x) + 0.15 * x);
        }
        return s;
    };
    Signal out;
    mixInto(out, honk(0.26, 51), 0.0);
    mixInto(out, honk(0.42, 53), 0.36);
    return out;
}

// A struck metal bar: its modes at the ratios of a free bar, the higher ones dying faster, and a
// short knock of the hammer.
Signal bar(double frequency, double length, double tau, std::uint32_t seed, double knock = 0.3)
{
    static const double ratios[] = {1.0, 2.756, 5.404, 8.933};
    static const double levels[] = {1.0, 0.45, 0.22, 0.1};
    Signal s(static_cast<std::size_t>(samplesFor(length)));
    Noise noise(seed);
    BandPass hammer(frequency * 3.0, 1.5);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = timeOf(static_cast<int>(i));
        double x = 0.0;
        for (int m = 0; m < 4; ++m) {
            const double f = frequency * ratios[m];
            if (f < nyquistGuard)
                x += levels[m] * std::sin(twoPi * f * t) * strike(t, 0.001, tau / (1.0 + 1.5 * m));
        }
        x += knock * hammer(noise.uniform()) * strike(t, 0.0003, 0.004);
        s[i] = x;
    }
    return s;
}

// Ding-dong: two bars a major third apart, the first still ringing under the second.
Signal doorbell()
{
    Signal out;
    const double ding = 659.26;
    mixInto(out, bar(ding, 1.5, 0.55, 61, 0.5), 0.0);
    mixInto(out, bar(semitones(ding, -4.0), 1.1, 0.6, 67, 0.5), 0.45, 1.0);
    return out;
}

// A slap: a crack of bright noise with a short thud of the hand under it.
Signal slap()
{
    const double length = 0.3;
    Signal out(static_cast<std::size_t>(samplesFor(length)));
    Noise noise(71);
    OnePole high(700.0);
    BandPass skin(2600.0, 1.2);
    Phase thud;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(static_cast<int>(i));
        const double n = noise.uniform();
        const double crack = (high.highPass(n) + 1.5 * skin(n)) * strike(t, 0.0004, 0.022);
        const double tail = n * 0.12 * strike(t, 0.01, 0.06);
        const double body = 0.6 * std::sin(thud.advance(lerp(210.0, 120.0, t / 0.05))) * strike(t, 0.001, 0.03);
        out[i] = crack + tail + body;
    }
    return out;
}

// "Dun, dun, dunnn": a low brass chord struck twice and then, a semitone lower, held with a
// tremolo as it fades; a timpani stroke under every hit.
Signal sting()
{
    auto chord = [](double root, double length, double tau, bool tremolo) {
        const double notes[] = {root / 2.0, root, semitones(root, 3.0), semitones(root, 7.0), root * 2.0};
        Signal s(static_cast<std::size_t>(samplesFor(length + 0.08)));
        Phase ph[5];
        Phase drum;
        OnePole brass(400.0);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double t = timeOf(static_cast<int>(i));
            double x = 0.0;
            for (int k = 0; k < 5; ++k)
                x += saw(ph[k].advance(notes[k] * (1.0 + 0.002 * k)), notes[k]);
            // Brass brightens as it is blown hard, then mellows.
            brass.set(600.0 + 3000.0 * std::exp(-t / 0.12));
            x = brass.lowPass(x);
            double env = held(t, length, 0.012, 0.08) * (0.55 + 0.45 * std::exp(-t / tau));
            if (tremolo)
                env *= 1.0 + 0.18 * std::sin(twoPi * 7.0 * t) * std::min(1.0, t / 0.3);
            const double timpani =
                2.2 * std::sin(drum.advance(notes[0] * (1.0 + 0.3 * std::exp(-t / 0.02)))) * strike(t, 0.002, 0.25);
            s[i] = env * x + timpani;
        }
        return s;
    };
    Signal out;
    const double root = 146.83; // D3
    mixInto(out, chord(root, 0.17, 0.1, false), 0.0);
    mixInto(out, chord(root, 0.17, 0.1, false), 0.28);
    mixInto(out, chord(semitones(root, -1.0), 0.85, 0.35, true), 0.56, 1.1);
    // Let the last chord fade away rather than stop.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(static_cast<int>(i));
        if (t > 1.0)
            out[i] *= std::max(0.0, 1.0 - (t - 1.0) / 0.5);
    }
    return out;
}

// "Be back" in a man's voice: a voiced "b" released into "ee", then another "b" into the "a" of
// "back", the tongue rising to the "k", a closure and the "k"'s burst.
Signal beBack()
{
    const Vowel closedB{200.0, 900.0, 2100.0, 3300.0, 70.0, 500.0, 600.0}; // voice bar behind the lips
    const Vowel releaseB1{260.0, 1100.0, 2200.0, 3300.0, 70.0, 110.0, 160.0};
    const Vowel releaseB2{320.0, 1200.0, 2250.0, 3300.0, 80.0, 110.0, 160.0};
    const Vowel velar{320.0, 1950.0, 2150.0, 3300.0, 90.0, 120.0, 160.0}; // F2 and F3 meet before "k"
    const Vowel kBurst{500.0, 1800.0, 2500.0, 3400.0, 200.0, 200.0, 250.0};
    std::vector<VoiceFrame> f{
        // "b"
        frame(0.000, 122.0, 0.8, 0.0, closedB),
        frame(0.012, 122.0, 0.8, 0.0, closedB),
        frame(0.016, 124.0, 0.9, 0.1, releaseB1, 0.5, 700.0),
        frame(0.024, 125.0, 1.0, 0.05, releaseB1),
        // "ee"
        frame(0.085, 128.0, 1.0, 0.05, vowelI),
        frame(0.190, 134.0, 0.9, 0.08, vowelI),
        frame(0.215, 132.0, 0.5, 0.0, closedB),
        // "b" of "back": lips closed, the voice murmuring behind them
        frame(0.250, 130.0, 0.45, 0.0, closedB),
        frame(0.256, 140.0, 0.9, 0.1, releaseB2, 0.5, 700.0),
        frame(0.264, 150.0, 1.0, 0.05, releaseB2),
        // "a"
        frame(0.315, 152.0, 1.0, 0.05, vowelAe),
        frame(0.430, 128.0, 0.95, 0.05, vowelAe),
        frame(0.475, 115.0, 0.8, 0.05, velar),
        frame(0.485, 112.0, 0.0, 0.0, velar),
        // closure, then the "k" bursts and breathes out
        frame(0.545, 112.0, 0.0, 0.0, velar),
        frame(0.546, 112.0, 0.0, 0.9, kBurst, 1.4, 2300.0),
        frame(0.565, 112.0, 0.0, 0.7, kBurst, 0.4, 2300.0),
        frame(0.62, 112.0, 0.0, 0.0, kBurst, 0.0, 2300.0),
    };
    return speak(f, 83, 0.012);
}

// The teasing chant "nyah nyah, nyah-nyah nyah" (sol mi la sol mi), each note sung as a nasal "ny"
// opening to "ah".
Signal mock()
{
    const Vowel nasalNy{330.0, 2050.0, 2750.0, 3500.0, 80.0, 300.0, 350.0};
    struct Note {
        double start, length, pitch;
    };
    const double g = 392.0, e = 329.63, a = 440.0;
    const Note notes[] = {{0.00, 0.22, g}, {0.26, 0.26, e}, {0.56, 0.14, a}, {0.72, 0.14, g}, {0.90, 0.34, e}};
    Signal out;
    std::uint32_t seed = 91;
    for (const Note& n : notes) {
        std::vector<VoiceFrame> f{
            frame(0.0, n.pitch * 0.98, 1.2, 0.0, nasalNy),     frame(0.035, n.pitch, 1.2, 0.02, nasalNy),
            frame(0.085, n.pitch, 1.0, 0.03, vowelA),          frame(n.length - 0.02, n.pitch, 0.95, 0.03, vowelA),
            frame(n.length, n.pitch * 0.97, 0.0, 0.0, vowelA),
        };
        mixInto(out, speak(f, seed++, 0.006), n.start);
    }
    return out;
}

// A raspberry: a low, irregular lip buzz whose pitch wobbles and sags, sputtering as it goes.
Signal poop()
{
    const double length = 0.85;
    Signal out(static_cast<std::size_t>(samplesFor(length)));
    Noise noise(101);
    BandPass chest(230.0, 1.3);
    BandPass lips(850.0, 1.5);
    OnePole dull(1400.0);
    double phase = 0.0;
    double f = 95.0;
    double flutter = 1.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = timeOf(static_cast<int>(i));
        phase += f / rate;
        if (phase >= 1.0) {
            phase -= 1.0;
            const double base = lerp(100.0, 62.0, t / length) * (1.0 + 0.2 * std::sin(twoPi * 6.0 * t));
            f = base * (1.0 + 0.12 * noise.gaussian());
            flutter = 0.55 + 0.45 * std::fabs(noise.uniform());
        }
        // Narrow pulses: the lips part briefly once a cycle.
        const double pulse = phase < 0.18 ? std::sin(pi * phase / 0.18) : 0.0;
        const double buzz = pulse * flutter + 0.25 * noise.uniform() * pulse;
        double x = 1.4 * chest(buzz) + 0.9 * lips(buzz) + 0.3 * buzz;
        x = dull.lowPass(x);
        const double sputter = 0.7 + 0.3 * std::sin(twoPi * 3.3 * t + 1.0);
        out[i] = x * sputter * held(t, length - 0.08, 0.004, 0.08);
    }
    return out;
}

// Soft glassy notes for the connection chimes: a sine with a little octave and twelfth.
Signal chimeNote(double frequency, double length)
{
    Signal s(static_cast<std::size_t>(samplesFor(length)));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = timeOf(static_cast<int>(i));
        const double x = std::sin(twoPi * frequency * t) +
                         0.25 * std::sin(twoPi * 2.0 * frequency * t) * std::exp(-t / 0.08) +
                         0.08 * std::sin(twoPi * 3.0 * frequency * t) * std::exp(-t / 0.05);
        s[i] = x * strike(t, 0.004, 0.28);
    }
    return s;
}

// Connected: C, E, G going up.
Signal established()
{
    Signal out;
    const double c5 = 523.25;
    mixInto(out, chimeNote(c5, 0.9), 0.0);
    mixInto(out, chimeNote(semitones(c5, 4.0), 0.8), 0.12);
    mixInto(out, chimeNote(semitones(c5, 7.0), 0.75), 0.24);
    return out;
}

// Disconnected: G, E, C coming down, a little slower.
Signal disconnected()
{
    Signal out;
    const double c5 = 523.25;
    mixInto(out, chimeNote(semitones(c5, 7.0), 0.9), 0.0);
    mixInto(out, chimeNote(semitones(c5, 4.0), 0.85), 0.16);
    mixInto(out, chimeNote(c5, 0.8), 0.32);
    return out;
}

// The neutral stand-in for a missing file: one short bar at A5.
Signal defaultDing()
{
    return bar(880.0, 0.5, 0.22, 111, 0.2);
}

// ---------------------------------------------------------------------------------------------

// Starts the sound at its first audible sample, ends it after its last, fades both edges and
// scales the peak to -3 dBFS.
Signal finish(Signal s, double fadeInSeconds, double fadeOutSeconds)
{
    double peak = 0.0;
    for (double x : s)
        peak = std::max(peak, std::fabs(x));
    if (peak <= 0.0)
        return s;
    const double startLevel = peak * 0.01; // -40 dB below the peak
    const double endLevel = peak * 0.0005; // -66 dB
    auto first = std::find_if(s.begin(), s.end(), [&](double x) { return std::fabs(x) > startLevel; });
    auto last = std::find_if(s.rbegin(), s.rend(), [&](double x) { return std::fabs(x) > endLevel; }).base();
    Signal out(first, last);

    // Block any offset (the formant chain passes 0 Hz) so the fades do not step.
    double previousIn = 0.0, previousOut = 0.0;
    for (double& x : out) {
        const double y = x - previousIn + 0.995 * previousOut;
        previousIn = x;
        previousOut = y;
        x = y;
    }

    const std::size_t fadeIn = std::min(out.size(), static_cast<std::size_t>(samplesFor(fadeInSeconds)));
    const std::size_t fadeOut = std::min(out.size(), static_cast<std::size_t>(samplesFor(fadeOutSeconds)));
    for (std::size_t i = 0; i < fadeIn; ++i)
        out[i] *= static_cast<double>(i) / static_cast<double>(fadeIn);
    for (std::size_t i = 0; i < fadeOut; ++i)
        out[out.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(fadeOut);

    peak = 0.0;
    for (double x : out)
        peak = std::max(peak, std::fabs(x));
    const double gain = std::pow(10.0, -3.0 / 20.0) / peak;
    for (double& x : out)
        x *= gain;
    return out;
}

void putLE(std::FILE* file, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFFu), file);
}

bool writeWave(const std::string& path, const Signal& s)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(s.size() * 2);
    std::fputs("RIFF", file);
    putLE(file, 36 + dataBytes, 4);
    std::fputs("WAVEfmt ", file);
    putLE(file, 16, 4); // format chunk size
    putLE(file, 1, 2);  // PCM
    putLE(file, 1, 2);  // mono
    putLE(file, rate, 4);
    putLE(file, rate * 2, 4); // bytes a second
    putLE(file, 2, 2);        // bytes a frame
    putLE(file, 16, 2);       // bits a sample
    std::fputs("data", file);
    putLE(file, dataBytes, 4);
    for (double x : s) {
        const long v = std::lround(std::clamp(x, -1.0, 1.0) * 32767.0);
        putLE(file, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)), 2);
    }
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

struct SoundDef {
    const char* file;
    std::function<Signal()> make;
    double fadeIn, fadeOut;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argc > 0 ? argv[0] : "yammerly_soundgen");
        return 2;
    }
    const std::string folder = argv[1];
    const SoundDef sounds[] = {
        {"lol.wav", laugh, 0.003, 0.02},
        {"cuckoo.wav", cuckoo, 0.003, 0.02},
        {"cough.wav", cough, 0.002, 0.03},
        {"spring.wav", spring, 0.001, 0.06},
        {"horn.wav", horn, 0.003, 0.02},
        {"doorbell.wav", doorbell, 0.001, 0.15},
        {"slap.wav", slap, 0.0005, 0.05},
        {"sting.wav", sting, 0.003, 0.05},
        {"beback.wav", beBack, 0.003, 0.02},
        {"mock.wav", mock, 0.003, 0.02},
        {"poop.wav", poop, 0.003, 0.03},
        {"ymestab.wav", established, 0.002, 0.1},
        {"ymdiscon.wav", disconnected, 0.002, 0.1},
        {"default.wav", defaultDing, 0.001, 0.08},
    };
    int failures = 0;
    for (const SoundDef& d : sounds) {
        const std::string path = folder + "/" + d.file;
        if (!writeWave(path, finish(d.make(), d.fadeIn, d.fadeOut))) {
            std::fprintf(stderr, "yammerly_soundgen: cannot write %s\n", path.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
