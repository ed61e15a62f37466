/* The peer of the particle benchmark: a plain C program with the same
 * particles as the runner's game (bench/particle/particle_game.cpp) and the same
 * per-particle update (age, speed, direction and angle changes, motion in
 * double precision, size, alpha over life), drawing them each frame as
 * textured 64 x 64 quads scaled by 0.25 with one GL_TRIANGLES call, in a
 * 1024x768 GLX window.
 * Usage: bench_gl_particles COUNT FRAMES frame|update
 * "frame": mean milliseconds per frame (update, vertices, draw, glFinish).
 * "update": no window; mean milliseconds per update of the particles. */
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <X11/Xlib.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct {
    unsigned char alive;
    int type, age, life;
    float x, y, xprevious, yprevious, speed, direction, angle;
    unsigned colour;
    float alpha, size;
    int startFrame, seed;
} Particle;

typedef struct {
    float speedIncr, dirIncr, angIncr, sizeIncr, alpha1, alpha2, alpha3, xscale, yscale;
} Type;

/* Interleaved layout that the three client arrays in main step through with a stride of
   sizeof(Vertex). Reordering fields is fine while those pointers name them, but the element types
   must match the GL types given there. */
typedef struct {
    float u, v;
    unsigned colour;
    float x, y, z;
} Vertex;

static unsigned s_seed = 12345u;
/* A linear congruential generator modulo 2^32. Bits 8 to 31 give 24 bits, and dividing by 2^24
   keeps the result in [0, 1). The fixed seed makes each run build the same scene, so adding or
   reordering calls changes every later particle. */
static double Random1(void)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return ((s_seed >> 8) & 0xFFFFFFu) / 16777216.0;
}

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static const double kRad = 3.14159265358979323846 / 180.0;

static void Update(Particle* p, int n, const Type* t)
{
    int live = 0;
    for (int i = 0; i < n; ++i) {
        /* Age goes up before the test, so a particle with life 1 dies on its first update. */
        if (++p[i].age >= p[i].life) p[i].alive = 0;
    }
    for (int i = 0; i < n; ++i) {
        /* Packs the survivors to the front in their old order. live never passes i, so no particle
           is overwritten before it is read. */
        if (p[i].alive) p[live++] = p[i];
    }
    for (int i = 0; i < live; ++i) {
        Particle* q = &p[i];
        q->xprevious = q->x;
        q->yprevious = q->y;
        /* Clamped at zero, so a negative increment brings a particle to rest instead of reversing
           it. */
        q->speed = fmaxf(0.0f, q->speed + t->speedIncr);
        q->direction += t->dirIncr;
        q->angle += t->angIncr;
        const double r = q->direction * kRad, s = q->speed;
        q->x = (float)(q->x + cos(r) * s);
        /* Minus because y grows downwards: direction 90 moves up the window. */
        q->y = (float)(q->y - sin(r) * s);
        q->size = fmaxf(0.0f, q->size + t->sizeIncr);
        /* c runs from 0 at birth through 1 at half life to 2 at the end. With alphas 1, 0.75 and
           0.5, a quarter of the life gives c = 0.5 and alpha 0.875; three quarters give c = 1.5
           and alpha 0.625. A life of zero takes the middle alpha and avoids the division. */
        const float c = q->life > 0 ? 2.0f * (float)q->age / (float)q->life : 1.0f;
        q->alpha = c < 1 ? (1 - c) * t->alpha1 + c * t->alpha2 : (2 - c) * t->alpha2 + (c - 1) * t->alpha3;
    }
}

static void Quads(const Particle* p, int n, const Type* t, Vertex* v)
{
    for (int i = 0; i < n; ++i, v += 6) {
        /* The cast drops the fraction, so quads sit on whole pixels: x = 10.9 draws at 10, while
           the particle itself keeps 10.9. */
        const float ix = (float)(int)p[i].x, iy = (float)(int)p[i].y;
        /* Half of the 64-pixel texture, scaled: size 0.25 gives 8, a quad 16 pixels wide. */
        const float hx = 32 * t->xscale * p[i].size, hy = 32 * t->yscale * p[i].size;
        const float a = p[i].alpha * 255;
        /* Alpha is clamped before it is shifted into the top byte: 0.75 becomes 191, so white
           turns into 0xBFFFFFFF. On a little-endian machine the bytes then lie as red, green,
           blue, alpha, the order glColorPointer reads. */
        const unsigned colour = (p[i].colour & 0xFFFFFFu) | (unsigned)(a <= 0 ? 0 : a >= 255 ? 255 : (int)a) << 24;
        const Vertex tl = {0, 0, colour, ix - hx, iy - hy, 0}, tr = {1, 0, colour, ix + hx, iy - hy, 0};
        const Vertex br = {1, 1, colour, ix + hx, iy + hy, 0}, bl = {0, 1, colour, ix - hx, iy + hy, 0};
        /* Two triangles sharing the tl to br diagonal, hence six vertices a particle. */
        v[0] = tl, v[1] = tr, v[2] = br, v[3] = br, v[4] = bl, v[5] = tl;
    }
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 50000;
    const int frames = argc > 2 ? atoi(argv[2]) : 30;
    const int updateOnly = argc > 3 && strcmp(argv[3], "update") == 0;
    const Type type = {0, 0, 0, 0, 1, 0.75f, 0.5f, 1, 1};
    Particle* p = calloc((size_t)count, sizeof(Particle));
    for (int i = 0; i < count; ++i) {
        p[i].alive = 1;
        p[i].x = p[i].xprevious = (float)(Random1() * (1024 - 16));
        p[i].y = p[i].yprevious = (float)(Random1() * (768 - 16));
        p[i].speed = (float)(0.5 + 0.5 * Random1());
        p[i].direction = (float)(360 * Random1());
        /* Far beyond any usual FRAMES, so no particle dies and the fixed count passed to Update
           and Quads stays right. */
        p[i].life = 100000000;
        p[i].colour = 0xFFFFFFu;
        p[i].alpha = 1;
        p[i].size = 0.25f;
        p[i].seed = (int)(Random1() * 100000);
    }
    if (updateOnly) {
        /* One untimed update first, to warm the caches. */
        Update(p, count, &type);
        const double start = Now();
        for (int f = 0; f < frames; ++f) Update(p, count, &type);
        printf("%.4f\n", (Now() - start) / frames);
        free(p);
        return 0;
    }

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attrs);
    if (!visual) return 1;
    Window root = RootWindow(display, DefaultScreen(display));
    XSetWindowAttributes wa = {0};
    /* The chosen visual may differ from the root window's, and XCreateWindow then needs a colormap
       made for that visual. */
    wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    Window window = XCreateWindow(display, root, 0, 0, 1024, 768, 0, visual->depth, InputOutput, visual->visual,
                                  CWColormap, &wa);
    GLXContext context = glXCreateContext(display, visual, NULL, True);
    XMapWindow(display, window);
    glXMakeCurrent(display, window, context);

    /* A white disk in the alpha channel, as the runner's disk shape. */
    unsigned char* texels = malloc(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            /* Measured from texel centres: on row 31, x = 3 is 28.5 from the middle and opaque, x
               = 2 is 29.5 away and transparent. */
            const double dx = x + 0.5 - 32, dy = y + 0.5 - 32;
            unsigned char* t = texels + (y * 64 + x) * 4;
            t[0] = t[1] = t[2] = 255;
            t[3] = dx * dx + dy * dy <= 29 * 29 ? 255 : 0;
        }
    }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    /* The default minifying filter expects mipmaps. Only level 0 is uploaded, so without this line
       the texture would be incomplete. */
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    free(texels);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, 1024, 768);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    /* Top 0 and bottom 768 make one unit a pixel with y downwards, as Update and Quads assume. */
    glOrtho(0, 1024, 768, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    Vertex* v = malloc(sizeof(Vertex) * 6 * (size_t)count);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    /* No buffer object is bound, so these are addresses in v, read again at each draw. Quads can
       rewrite v in place, but v must not move or be freed before the loop ends. */
    glVertexPointer(3, GL_FLOAT, sizeof(Vertex), &v[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &v[0].colour);

    double start = 0;
    /* Runs frames + 1 passes: pass 0 warms up and the clock starts at pass 1, so the mean divides
       by frames. */
    for (int f = 0; f <= frames; ++f) {
        if (f == 1) start = Now();
        Update(p, count, &type);
        Quads(p, count, &type, v);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 6 * count);
        /* Waits until the drawing is done, so its cost falls within the measured time. */
        glFinish();
    }
    printf("%.3f\n", (Now() - start) / frames);
    free(v);
    free(p);
    glXMakeCurrent(display, None, NULL);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
