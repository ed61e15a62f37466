/* The floor of the quad benchmark: a plain C program that draws N textured
 * size x size quads per frame with one GL_QUADS call from client arrays, in
 * a 1024x768 GLX window, with the positions, texture and blending of
 * bench/graphics/gl_device.cpp. Prints the mean milliseconds per frame.
 * Usage: bench_gl_quads COUNT SIZE FRAMES [WIDTH HEIGHT]
 * With WIDTH and HEIGHT: one quad of that size at (0, 0) from a texture of
 * that size, as a surface is drawn onto the window. */
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned s_seed = 12345u;
static unsigned Next(void)
{
    s_seed = s_seed * 1103515245u + 12345u;
    return (s_seed >> 8) & 0xFFFFFFu;
}

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 10000;
    const int size = argc > 2 ? atoi(argv[2]) : 64;
    const int frames = argc > 3 ? atoi(argv[3]) : 30;
    const int whole = argc > 5;
    const int tw = whole ? atoi(argv[4]) : 64, th = whole ? atoi(argv[5]) : 64;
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
    wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    Window window = XCreateWindow(display, root, 0, 0, 1024, 768, 0, visual->depth, InputOutput, visual->visual,
                                  CWColormap, &wa);
    GLXContext context = glXCreateContext(display, visual, NULL, True);
    XMapWindow(display, window);
    glXMakeCurrent(display, window, context);

    unsigned char* texels = malloc((size_t)tw * th * 4);
    for (int i = 0; i < tw * th; ++i) {
        texels[i * 4] = (unsigned char)(i * 7), texels[i * 4 + 1] = (unsigned char)(i * 13);
        texels[i * 4 + 2] = (unsigned char)(i * 29), texels[i * 4 + 3] = 255;
    }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    free(texels);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, 1024, 768);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1024, 768, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    /* x, y, u, v, colour per vertex. */
    typedef struct {
        float x, y, u, v;
        unsigned colour;
    } Vertex;
    Vertex* v = malloc(sizeof(Vertex) * 4 * (size_t)count);
    for (int q = 0; q < count; ++q) {
        float x = 0, y = 0, s = (float)size, t = (float)size;
        if (whole) {
            s = (float)tw, t = (float)th;
        } else {
            x = (float)(Next() % (1024 - size)), y = (float)(Next() % (768 - size));
        }
        Vertex quad[4] = {{x, y, 0, 0, 0xFFFFFFFFu}, {x + s, y, 1, 0, 0xFFFFFFFFu}, {x + s, y + t, 1, 1, 0xFFFFFFFFu},
                          {x, y + t, 0, 1, 0xFFFFFFFFu}};
        for (int i = 0; i < 4; ++i) v[q * 4 + i] = quad[i];
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &v[0].colour);

    /* One frame to warm up, then the timed ones. */
    double start = 0;
    for (int f = 0; f <= frames; ++f) {
        if (f == 1) start = Now();
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_QUADS, 0, 4 * count);
        glFinish();
    }
    printf("%.3f\n", (Now() - start) / frames);
    free(v);
    glXMakeCurrent(display, None, NULL);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
