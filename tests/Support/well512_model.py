#!/usr/bin/env python3
"""Independent model of the WELL512a generator and its seeding.

The generator step follows the reference matrix formulation of WELL512a
(Panneton, L'Ecuyer, Matsumoto: R=16, M1=13, M2=9, T0=-16, T1=-15, T2=11,
T3=-2, T4=-18, T5=-28, T6=-5 with mask 0xDA442D20). The seed fills the state
through x = ((x * 214013 + 2531011) mod 2^32) >> 16.

Run it to print the constants kept in RandomTest.cpp.
"""

MASK32 = 0xFFFFFFFF


def mat0pos(t, v):
    return v ^ (v >> t)


def mat0neg(t, v):
    return (v ^ (v << -t)) & MASK32


def mat3neg(t, v):
    return (v << -t) & MASK32


def mat4neg(t, b, v):
    return v ^ ((v << -t) & b)


class Well512a:
    def __init__(self, seed):
        self.state = []
        x = seed
        for _ in range(16):
            x = ((x * 214013 + 2531011) & MASK32) >> 16
            self.state.append(x)
        self.i = 0

    def next(self):
        s, i = self.state, self.i
        z0 = s[(i + 15) & 15]
        z1 = mat0neg(-16, s[i]) ^ mat0neg(-15, s[(i + 13) & 15])
        z2 = mat0pos(11, s[(i + 9) & 15])
        s[i] = z1 ^ z2
        s[(i + 15) & 15] = (mat0neg(-2, z0) ^ mat0neg(-18, z1) ^ mat3neg(-28, z2)
                            ^ mat4neg(-5, 0xDA442D20, s[i]))
        self.i = (i + 15) & 15
        return s[self.i]


def clock_seed(t):
    t &= 0xFFFFFFFFFFFFFFFF
    low, high = t & MASK32, t >> 32
    rotated = ((low << 16) | (low >> 16)) & MASK32
    return ((high + low) & MASK32) ^ rotated


def words(values):
    return ", ".join("0x%08Xu" % v for v in values)


if __name__ == "__main__":
    print("// state after SeedRandom(0)")
    print(words(Well512a(0).state))
    for seed in (0, 12345, 0xFFFFFFFF):
        g = Well512a(seed)
        print("// seed %u: first 20 outputs" % seed)
        print(words([g.next() for _ in range(20)]))
    g = Well512a(7)
    print("// seed 7: RandomInt(6), RandomInt(-6), RandomInt(1000) x 4")
    print(", ".join(str(g.next() % n) for n in (6, 6, 1000) * 4))
    g = Well512a(99)
    print("// seed 99: RandomReal(1), RandomReal(-10)")
    print(repr(g.next() * 2.0 ** -32 * 1.0), repr(g.next() * 2.0 ** -32 * -10.0))
    for t in (0, 1234567890123, 0x0123456789ABCDEF, -5):
        print("// clock %d -> seed 0x%08X" % (t, clock_seed(t)))
