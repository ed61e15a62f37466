/* The floor of the frozen vertex-buffer benchmark: a plain C program that
 * draws the triangles of bench/vbuf/vbuf_game.cpp (a 2D position and an
 * RGBA byte colour per vertex) from one static GL buffer object with one
 * glDrawArrays call per frame, in a 1024x768 GLX window, presenting each
 * frame. Prints the mean milliseconds per frame.
 * Usage: bench_gl_vbo TRIANGLES FRAMES */
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

typedef struct {
    float x, y;
    unsigned colour;
} Vertex;

int main(int argc, char** argv)
{
    const int triangles = argc > 1 ? atoi(argv[1]) : 33333;
    const int frames = argc > 2 ? atoi(argv[2]) : 30;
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

    const int n = 3 * triangles;
    Vertex* v = malloc(sizeof(Vertex) * (size_t)n);
    for (int i = 0; i < triangles; ++i) {
        const float x = (float)((i * 37) % 1016), y = (float)((i * 53) % 760);
        const Vertex t[3] = {{x, y, 0xFFFFFFFFu}, {x + 8, y, 0xFFFFFFFFu}, {x, y + 8, 0xFFFFFFFFu}};
        for (int k = 0; k < 3; ++k) v[3 * i + k] = t[k];
    }
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(Vertex) * (size_t)n), v, GL_STATIC_DRAW);
    free(v);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, 1024, 768);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1024, 768, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(Vertex), (const void*)0);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), (const void*)8);

    /* One frame to warm up, then the timed ones. */
    double start = 0;
    for (int f = 0; f <= frames; ++f) {
        if (f == 1) start = Now();
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, n);
        glXSwapBuffers(display, window);
        glFinish();
    }
    printf("%.3f\n", (Now() - start) / frames);
    glDeleteBuffers(1, &buffer);
    glXMakeCurrent(display, None, NULL);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
