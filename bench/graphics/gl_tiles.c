/* The floor of the tile-map benchmark: a plain C program that draws the
 * tiles a scrolled 1024x768 view shows of a 256x256 map of TILE x TILE
 * tiles (from a 64x64 texture, as bench/graphics/tilemap_game.cpp builds it)
 * with one GL_QUADS call from client arrays per frame, in a 1024x768 GLX
 * window, the view moving as the game's does. Prints the mean milliseconds
 * per frame.
 * Usage: bench_gl_tiles TILE FRAMES */
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Opens a GLX window, uploads one generated 64x64 texture, then in each frame rebuilds in client
   memory the quads of the tiles the view covers and sends them in a single draw. The vertex array
   is allocated once and the GL array pointers keep pointing into it, so it must outlive the last
   draw. Frame 0 runs untimed; the mean of the rest goes to standard output. */
static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

typedef struct {
    float x, y, u, v;
    unsigned colour;
} Vertex;

int main(int argc, char** argv)
{
    const int tile = argc > 1 ? atoi(argv[1]) : 16;
    const int frames = argc > 2 ? atoi(argv[2]) : 60;
    /* Tiles must cut the 64-pixel texture evenly: 16 gives 4 columns and 16 tile images. */
    if (tile < 1 || 64 % tile != 0) return 2;
    const int cells = 256, side = cells * tile, columns = 64 / tile, tiles = columns * columns;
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
    /* A window whose visual differs from the root's needs a colormap made for that visual, or X
       rejects its creation. */
    wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    Window window = XCreateWindow(display, root, 0, 0, 1024, 768, 0, visual->depth, InputOutput, visual->visual,
                                  CWColormap, &wa);
    GLXContext context = glXCreateContext(display, visual, NULL, True);
    XMapWindow(display, window);
    glXMakeCurrent(display, window, context);

    unsigned char* texels = malloc(64 * 64 * 4);
    for (int i = 0; i < 64 * 64; ++i) {
        texels[i * 4] = (unsigned char)(i * 7), texels[i * 4 + 1] = (unsigned char)(i * 13);
        texels[i * 4 + 2] = (unsigned char)(i * 29), texels[i * 4 + 3] = 255;
    }
    GLuint texture;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    /* The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
       be incomplete and not applied. */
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
    /* Top and bottom are swapped so that y grows downwards, in window pixels. */
    glOrtho(0, 1024, 768, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);

    /* Room for the partly visible tiles at the edges: for 16-pixel tiles 66 x 50 quads, while a
       frame fills at most 65 x 49. */
    const int across = (1024 + tile) / tile + 1, down = (768 + tile) / tile + 1;
    Vertex* v = malloc(sizeof(Vertex) * 4 * (size_t)across * down);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v[0].u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), &v[0].colour);
    const float ut = 1.0f / columns;

    /* One frame to warm up, then the timed ones. */
    double start = 0;
    for (int f = 0; f <= frames; ++f) {
        /* The clock starts after frame 0, so exactly the number of frames used as the divisor is
           timed. */
        if (f == 1) start = Now();
        const int vx = (f * 7) % (side - 1024), vy = (f * 5) % (side - 768);
        int n = 0;
        for (int row = vy / tile; row < (vy + 768 + tile) / tile && row < cells; ++row) {
            for (int col = vx / tile; col < (vx + 1024 + tile) / tile && col < cells; ++col) {
                /* Image 0 is left out. With 16 images, column 2 of row 1 gives 1 + 17 % 15 = 3,
                   the last image of the top row, at u 0.75 and t 0. */
                const int image = 1 + (col * 7 + row * 3) % (tiles - 1);
                const float u = (float)(image % columns) * ut, t = (float)(image / columns) * ut;
                /* Map to window pixels; at view x 7, column 0 starts at -7 and GL clips the rest. */
                const float x = (float)(col * tile - vx), y = (float)(row * tile - vy), s = (float)tile;
                Vertex* q = &v[n * 4];
                q[0] = (Vertex){x, y, u, t, 0xFFFFFFFFu};
                q[1] = (Vertex){x + s, y, u + ut, t, 0xFFFFFFFFu};
                q[2] = (Vertex){x + s, y + s, u + ut, t + ut, 0xFFFFFFFFu};
                q[3] = (Vertex){x, y + s, u, t + ut, 0xFFFFFFFFu};
                ++n;
            }
        }
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_QUADS, 0, 4 * n);
        glXSwapBuffers(display, window);
        /* Waits until rendering is complete, so the time covers the drawing and not just its
           submission. */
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
