// The particle benchmark's floor (bench/physics/compare_physics_particles.py): a
// plain C++ loop over the neighbour pairs of the water the runner's game
// left in its box. Reads the particles' positions (pairs of f32, pixels, as
// physics_particle_get_data writes them) and, each step, sorts them into
// cells one diameter wide, finds every pair closer than a diameter, sums each
// particle's weight (1 - distance / diameter) and pushes each pair apart by
// its pressure. The positions stay as read, so every step meets the same
// pairs as the runner's last step did. Prints the pair count and the summed
// speed, so that the work cannot be left out.
// Usage: particle_pairs FILE SCALE RADIUS STEPS (scale: metres a pixel;
// radius: metres).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

struct Vec {
    float x, y;
};
struct Pair {
    int a, b;
    float w, nx, ny;
};

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE SCALE RADIUS STEPS\n", argv[0]);
        return 2;
    }
    const float scale = std::strtof(argv[2], nullptr), radius = std::strtof(argv[3], nullptr);
    const int steps = std::atoi(argv[4]);
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<Vec> pos;
    Vec p;
    while (std::fread(&p, sizeof p, 1, f) == 1) pos.push_back({p.x * scale, p.y * scale});
    std::fclose(f);
    const int n = static_cast<int>(pos.size());
    if (n == 0) return 1;
    const float d = 2 * radius, d2 = d * d, invD = 1 / d, dt = 1.0f / 60, u = d / dt;
    std::vector<Vec> vel(n, Vec{0, 0});
    std::vector<float> weight(n), pressure(n);
    std::vector<int> cellOf(n), start, order(n);
    std::vector<Vec> sorted(n);
    std::vector<Pair> pairs;
    for (int s = 0; s < steps; ++s) {
        // Cells over the particles' extent, numbered row by row.
        float x0 = pos[0].x, y0 = pos[0].y, x1 = x0, y1 = y0;
        for (const Vec& q : pos) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        const int w = static_cast<int>((x1 - x0) * invD) + 1, h = static_cast<int>((y1 - y0) * invD) + 1;
        start.assign(static_cast<size_t>(w) * h + 1, 0);
        for (int i = 0; i < n; ++i) {
            const int c = static_cast<int>((pos[i].y - y0) * invD) * w + static_cast<int>((pos[i].x - x0) * invD);
            cellOf[i] = c;
            ++start[c + 1];
        }
        for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int i = 0; i < n; ++i) {
            const int k = fill[cellOf[i]]++;
            order[k] = i;
            sorted[k] = pos[i];
        }
        // Pairs: a cell against itself, its right neighbour and the three
        // cells below.
        pairs.clear();
        std::fill(weight.begin(), weight.end(), 0.0f);
        auto test = [&](int ka, int kb) {
            const float rx = sorted[kb].x - sorted[ka].x, ry = sorted[kb].y - sorted[ka].y;
            const float r2 = rx * rx + ry * ry;
            if (r2 >= d2) return;
            const float r = std::sqrt(r2), wt = 1 - r * invD;
            const int a = order[ka], b = order[kb];
            const float inv = r > 0 ? 1 / r : 0;
            pairs.push_back({a, b, wt, rx * inv, ry * inv});
            weight[a] += wt;
            weight[b] += wt;
        };
        for (int cy = 0; cy < h; ++cy) {
            for (int cx = 0; cx < w; ++cx) {
                const int c = cy * w + cx;
                for (int ka = start[c]; ka < start[c + 1]; ++ka) {
                    for (int kb = ka + 1; kb < start[c + 1]; ++kb) test(ka, kb);
                    if (cx + 1 < w) {
                        for (int kb = start[c + 1]; kb < start[c + 2]; ++kb) test(ka, kb);
                    }
                    if (cy + 1 < h) {
                        const int lo = c + w - (cx > 0 ? 1 : 0), hi = c + w + (cx + 1 < w ? 1 : 0);
                        for (int kb = start[lo]; kb < start[hi + 1]; ++kb) test(ka, kb);
                    }
                }
            }
        }
        // Pressure from the weight above rest, pushing each pair apart.
        for (int i = 0; i < n; ++i) pressure[i] = std::min(0.3f * std::max(0.0f, weight[i] - 1), 0.15f);
        for (const Pair& q : pairs) {
            const float k = u * (pressure[q.a] + pressure[q.b]) * q.w;
            vel[q.a].x -= k * q.nx, vel[q.a].y -= k * q.ny;
            vel[q.b].x += k * q.nx, vel[q.b].y += k * q.ny;
        }
    }
    double speed = 0;
    for (const Vec& v : vel) speed += std::sqrt(v.x * v.x + v.y * v.y);
    std::printf("%zu pairs, summed speed %g\n%zu\n", pairs.size(), speed, pairs.size());
    return 0;
}
