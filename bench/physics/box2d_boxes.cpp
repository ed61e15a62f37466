// The physics benchmark's peer (bench/physics/compare_physics.py): the same scene as
// the runner's game driven on Box2D directly. N dynamic 16 x 16 pixel boxes
// (1.6 m at 0.1 m a pixel, density 1, friction 0.2, restitution 0.1,
// damping 0.1: the toolkit's object defaults) in rows above a static ground, gravity
// (0, 10), STEPS steps of 1/60 s with 8 velocity and 8 position iterations,
// as the runner steps with one count for both.
// Prints the sum of the boxes' y in pixels, so that the work cannot be left
// out and the runner's sum can be held against it.  Usage: box2d_boxes N STEPS [paced]
// "paced" waits for the next 1/60 s tick after each step, as the runner's
// frame loop does, so that the world meets the same cache state at each step.
#include <box2d/box2d.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "paced") == 0)) {
        std::fprintf(stderr, "usage: %s N STEPS [paced]\n", argv[0]);
        return 2;
    }
    const bool paced = argc == 4;
    const int n = std::atoi(argv[1]), steps = std::atoi(argv[2]);
    const float s = 0.1f;
    b2World world(b2Vec2(0, 10));
    b2BodyDef gd;
    gd.position.Set(2000 * s, 1000 * s);
    b2PolygonShape ground;
    ground.SetAsBox(2000 * s, 8 * s);
    world.CreateBody(&gd)->CreateFixture(&ground, 0);
    b2PolygonShape box;
    box.SetAsBox(8 * s, 8 * s);
    std::vector<b2Body*> bodies;
    for (int k = 0; k < n; ++k) {
        b2BodyDef bd;
        bd.type = b2_dynamicBody;
        bd.linearDamping = bd.angularDamping = 0.1f;
        bd.position.Set((40 + (k % 100) * 36) * s, (900 - (k / 100) * 20) * s);
        b2Body* b = world.CreateBody(&bd);
        b2FixtureDef fd;
        fd.shape = &box;
        fd.density = 1;
        fd.friction = 0.2f;
        fd.restitution = 0.1f;
        b->CreateFixture(&fd);
        bodies.push_back(b);
    }
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    for (int k = 0; k < steps; ++k) {
        world.Step(1.0f / 60, 8, 8);
        world.ClearForces();
        if (paced) {
            tick.tv_nsec += 1000000000L / 60;
            if (tick.tv_nsec >= 1000000000L) {
                tick.tv_nsec -= 1000000000L;
                ++tick.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
        }
    }
    double sum = 0;
    for (b2Body* b : bodies) sum += b->GetPosition().y / s;
    std::printf("%.3f\n", sum);
    return 0;
}
