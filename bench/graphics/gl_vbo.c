/* The floor of the frozen vertex-buffer benchmark: a plain C program that
 * draws the triangles of bench/graphics/vbuf_game.cpp (a 2D position and an
 * RGBA byte colour per vertex) from one static GL buffer object with one
 * glDrawArrays call per frame through a minimal GLSL program, in a 1024x768
 * GLX window, presenting each frame. It draws into a texture and copies
 * that to the window, as the runner draws into its application surface:
 * with llvmpipe on Xvfb, drawing this many triangles straight into the
 * window took two to four times as long, which would flatter the runner.
 * Prints the mean milliseconds per frame.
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

static GLuint Compile(GLenum type, const char* text)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        fprintf(stderr, "shader does not compile\n");
        exit(1);
    }
    return shader;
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
    /* Pixels to clip space, y down, as the window's projection. */
    const char* vs = "#version 120\nattribute vec2 a_Pos;\nattribute vec4 a_Colour;\nvarying vec4 v_Colour;\n"
                     "void main() { gl_Position = vec4(a_Pos.x / 512.0 - 1.0, 1.0 - a_Pos.y / 384.0, 0.0, 1.0);\n"
                     "  v_Colour = a_Colour; }\n";
    const char* fs = "#version 120\nvarying vec4 v_Colour;\nvoid main() { gl_FragColor = v_Colour; }\n";
    GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(program, 0, "a_Pos");
    glBindAttribLocation(program, 1, "a_Colour");
    glLinkProgram(program);
    glUseProgram(program);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), (const void*)0);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), (const void*)8);

    GLuint texture, target;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1024, 768, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);

    /* One frame to warm up, then the timed ones. */
    double start = 0;
    for (int f = 0; f <= frames; ++f) {
        if (f == 1) start = Now();
        glBindFramebuffer(GL_FRAMEBUFFER, target);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, n);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, 1024, 768, 0, 0, 1024, 768, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glXSwapBuffers(display, window);
        glFinish();
    }
    printf("%.3f\n", (Now() - start) / frames);
    glDeleteFramebuffers(1, &target);
    glDeleteTextures(1, &texture);
    glDeleteBuffers(1, &buffer);
    glXMakeCurrent(display, None, NULL);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
