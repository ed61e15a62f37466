// Source spatialisation: the speaker arrangement and 512-direction panning
// table of a device, and each source's per-channel gains (distance model,
// cone, gain limits, listener gain, energy-preserving pan) and Doppler pitch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Sound/AL_Objects.h"
#include "Sound/Audio_Device.h"

namespace {

// Panning happens in two stages. aluInitPanning fills the device's channel count and a gain row
// for each of 512 horizontal directions, and it must run before CalcSourceParams reads them.
// CalcSourceParams brings a source into listener axes, turns distance and cone into one gain,
// derives the Doppler pitch, then picks a row through alu_DirectionIndex. It writes only to the
// caller's MixParams. RowAngle and alu_DirectionIndex are inverse mappings, so a change to one
// needs the same change in the other.
constexpr float kPi = 3.14159265358979323846f;

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A zero vector stays zero rather than becoming NaN.
void Normalise(float* v)
{
    const float len = std::sqrt(Dot(v, v));
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// Angle of table row p: 0 ahead, positive to the right, jumping from nearly pi to -pi at row 256.
// Rows are evenly spaced in |x| / (|x| + |z|), not in angle, hence the atan of a ratio: row 64
// gives atan(64 / 64) = pi/4. The quarter limits keep each divisor at 1 or more.
float RowAngle(int32_t p)
{
    const float f = static_cast<float>(p);
    if (p < 128) return std::atan(f / (128.0f - f));
    if (p < 256) return std::atan((f - 128.0f) / (256.0f - f)) + kPi / 2;
    if (p < 384) return std::atan((f - 256.0f) / (384.0f - f)) - kPi;
    return std::atan((f - 384.0f) / (512.0f - f)) - kPi / 2;
}

// Gain for distance d, with reference distance r, maximum m and rolloff f. With r = 1 and f = 1, d
// = 4 gives 1/4 in the inverse and exponent models; the linear one with m = 11 gives 0.5 at d = 6.
// Inputs that would divide by zero, and unknown models, give 1.
float Attenuation(int32_t model, float d, float r, float m, float f)
{
    const bool clamped = model == AL_INVERSE_DISTANCE_CLAMPED || model == AL_LINEAR_DISTANCE_CLAMPED ||
                         model == AL_EXPONENT_DISTANCE_CLAMPED;
    if (clamped) {
        if (r > m) return 1.0f;
        if (d <= r) d = r;
        if (d >= m) d = m;
    }
    switch (model) {
    case AL_INVERSE_DISTANCE:
    case AL_INVERSE_DISTANCE_CLAMPED: {
        const float denominator = r + f * (d - r);
        return r > 0.0f && denominator > 0.0f ? r / denominator : 1.0f;
    }
    case AL_LINEAR_DISTANCE:
    case AL_LINEAR_DISTANCE_CLAMPED:
        return m != r ? 1.0f - f * (std::min(d, m) - r) / (m - r) : 1.0f;
    case AL_EXPONENT_DISTANCE:
    case AL_EXPONENT_DISTANCE_CLAMPED:
        return r > 0.0f && d > 0.0f ? static_cast<float>(std::pow(double(d) / double(r), -double(f))) : 1.0f;
    default:
        return 1.0f;
    }
}

} // namespace

int32_t alu_DirectionIndex(float x, float z)
{
    const float ax = std::fabs(x), az = std::fabs(z);
    int32_t p = ax + az > 0.0f ? static_cast<int32_t>(128.0f * ax / (ax + az) + 0.5f) : 0;
    // The first quarter is mirrored to the back, then to the left: x = -1, z = 1 goes 64, 192,
    // 320. Straight ahead with a tiny negative x yields 512, which the modulo returns to 0.
    if (z > 0.0f) p = 256 - p;
    if (x < 0.0f) p = 512 - p;
    return ((p % 512) + 512) % 512;
}

void aluInitPanning(ALCdevice_struct* device)
{
    // Every device is stereo: speaker 0 front left at -pi/2, speaker 1 front right at +pi/2.
    const float angle0 = -kPi / 2, angle1 = kPi / 2;
    device->channelCount = 2;
    memset(device->speakerToChannel, 0, sizeof device->speakerToChannel);
    device->speakerToChannel[0] = 0;
    device->speakerToChannel[1] = 1;
    for (int32_t p = 0; p < 512; ++p) {
        float* row = device->panning[p];
        for (int i = 0; i < kMaxOutputChannels; ++i) row[i] = 0.0f;
        float t = RowAngle(p);
        if (angle0 <= t && t < angle1) {
            const float a = (kPi / 2) * (t - angle0) / (angle1 - angle0);
            row[0] = std::cos(a);
            row[1] = std::sin(a);
        } else {
            // Rear angles are shifted into one continuous arc from pi/2 to 3pi/2, running from the
            // right speaker round to the left. Directly behind, -pi becomes pi and both gains are
            // 0.707, the same as directly ahead.
            if (t < angle0) t += 2 * kPi;
            const float a = (kPi / 2) * (t - angle1) / (2 * kPi + angle0 - angle1);
            row[1] = std::cos(a);
            row[0] = std::sin(a);
        }
    }
}

void CalcSourceParams(const ALsource* s, const ALCcontext* c, const ALCdevice_struct* device, MixParams* out,
                      bool panning)
{
    float position[3], velocity[3], direction[3], listenerVelocity[3];
    if (s->sourceRelative) {
        memcpy(position, s->position, sizeof position);
        memcpy(velocity, s->velocity, sizeof velocity);
        memcpy(direction, s->direction, sizeof direction);
        // A relative source's vectors are already in listener axes, so the listener's own motion
        // must not add to the Doppler shift.
        listenerVelocity[0] = listenerVelocity[1] = listenerVelocity[2] = 0.0f;
    } else {
        float at[3], up[3], right[3];
        memcpy(at, c->listenerAt, sizeof at);
        memcpy(up, c->listenerUp, sizeof up);
        Normalise(at);
        Normalise(up);
        // at x up points right: ahead (0, 0, -1) and up (0, 1, 0) give (1, 0, 0).
        right[0] = at[1] * up[2] - at[2] * up[1];
        right[1] = at[2] * up[0] - at[0] * up[2];
        right[2] = at[0] * up[1] - at[1] * up[0];
        Normalise(right);
        const float back[3] = {-at[0], -at[1], -at[2]};
        auto toListener = [&](const float* v, float* o) {
            o[0] = Dot(v, right);
            o[1] = Dot(v, up);
            o[2] = Dot(v, back);
        };
        const float relative[3] = {s->position[0] - c->listenerPosition[0], s->position[1] - c->listenerPosition[1],
                                   s->position[2] - c->listenerPosition[2]};
        toListener(relative, position);
        toListener(s->velocity, velocity);
        toListener(s->direction, direction);
        toListener(c->listenerVelocity, listenerVelocity);
    }

    const float d = std::sqrt(Dot(position, position));
    float toListener[3] = {-position[0], -position[1], -position[2]};
    if (d > 0.0f) {
        toListener[0] /= d;
        toListener[1] /= d;
        toListener[2] /= d;
    }
    Normalise(direction);

    const float r = s->referenceDistance;
    const float attenuation = Attenuation(s->distanceModel, d, r, s->maxDistance, s->rolloffFactor);

    float cone = 1.0f;
    {
        float cosine = Dot(direction, toListener);
        // Rounding can push the product just past 1, where acos would return NaN.
        cosine = cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine;
        const float angle = std::acos(cosine) * 180.0f / kPi;
        const float inner = s->coneInnerAngle, outer = s->coneOuterAngle;
        if (inner <= angle && angle <= outer) {
            // Linear between the two angles: inner 60, outer 120 and outer gain 0.5 give 0.75 at
            // 90 degrees.
            if (outer > inner) cone = 1.0f + (s->coneOuterGain - 1.0f) * (angle - inner) / (outer - inner);
        } else if (angle > outer) {
            cone = s->coneOuterGain;
        }
    }

    float g = attenuation * s->gain * cone;
    g = std::min(g, s->maxGain);
    // The minimum is applied last, so it wins if the limits cross. Listener gain comes afterwards
    // and can take the result outside both limits.
    g = std::max(g, s->minGain);
    const float mixGain = c->listenerGain * g;

    // aluMixData passes an uninitialised struct and later copies it whole into the source, so
    // unused channels need a value too.
    for (int i = 0; i < kMaxOutputChannels; ++i) out->gains[i] = 0.0f;
    const int32_t channels = std::min(device->channelCount, kMaxOutputChannels);
    out->pitch = 1.0f;
    if (s->nonPositional) {
        for (int32_t i = 0; i < channels; ++i) out->gains[i] = mixGain;
        return;
    }

    const float k = c->dopplerFactor * s->dopplerFactor;
    if (k != 0.0f) {
        const float S = c->dopplerVelocity * c->speedOfSound;
        const float V = S / k;
        // Holds speeds short of V, where the divisor below would reach zero; at the limit V - 1 it
        // equals k.
        auto limit = [V](float v) { return v >= V ? V - 1.0f : v <= -V ? 1.0f - V : v; };
        const float vs = limit(Dot(velocity, toListener));
        const float vl = limit(Dot(listenerVelocity, toListener));
        // Both speeds are measured along the line from source to listener, so an approaching
        // source raises the pitch: S = 340, k = 1 and vs = 34 give 340 / 306, about 1.11.
        out->pitch = (S - vl * k) / (S - vs * k);
    }
    if (!panning) {
        for (int32_t i = 0; i < channels; ++i) out->gains[i] = mixGain;
        return;
    }

    {
        // Inside the reference distance q drops below 1 and the pan blends towards equal gains, so
        // a source passing through the listener does not jump between speakers. With r = 100 and a
        // source 50 to the right, q = 0.5 and the gains before mixGain are about 0.35 left and
        // 0.85 right.
        const float D = std::max(d, r);
        float x = position[0], z = position[2];
        if (D > 0.0f) {
            x /= D;
            z /= D;
        }
        const int32_t p = alu_DirectionIndex(x, z);
        const float q = std::sqrt(x * x + z * z);
        const float ambient = 1.0f / std::sqrt(static_cast<float>(channels));
        for (int32_t sp = 0; sp < channels; ++sp) {
            const int32_t ch = device->speakerToChannel[sp];
            out->gains[sp] = (device->panning[p][ch] * q + ambient * (1.0f - q)) * mixGain;
        }
    }
}
