/* The floor of a frame that draws nothing: a plain C program that opens a
 * double-buffered GLX window with the runner's visual (RGBA, depth 24) and,
 * each frame, does what an empty room needs of the device and no more.
 * Usage: bench_gl_present FRAMES [WIDTH HEIGHT] [MODE]
 * MODE "clear": clear the window and swap.
 * MODE "surface" (default): also clear an off-screen colour target of the
 * window's size with a depth and stencil buffer, and draw it onto the window
 * as one textured quad before the swap, as a room drawn into an off-screen
 * target and then shown.
 * Run as a process and timed from outside (CPU time), a run of 1 frame
 * subtracted; it prints the frames it presented. */
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 100;
    const int width = argc > 3 ? atoi(argv[2]) : 640, height = argc > 3 ? atoi(argv[3]) : 480;
    const char* mode = argc > 4 ? argv[4] : "surface";
    const int surface = strcmp(mode, "clear") != 0;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 4, GLX_GREEN_SIZE, 4, GLX_BLUE_SIZE, 4,
                   GLX_DEPTH_SIZE, 24, None};
    XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attrs);
    if (!visual) return 1;
    Window root = RootWindow(display, DefaultScreen(display));
    XSetWindowAttributes wa = {0};
    wa.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    Window window = XCreateWindow(display, root, 0, 0, (unsigned)width, (unsigned)height, 0, visual->depth,
                                  InputOutput, visual->visual, CWColormap, &wa);
    GLXContext context = glXCreateContext(display, visual, NULL, True);
    XMapWindow(display, window);
    glXMakeCurrent(display, window, context);

    GLuint texture = 0, depth = 0, fbo = 0;
    if (surface) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    for (int f = 0; f < frames; ++f) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (surface) {
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glClearColor(0.75f, 0.75f, 0.75f, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1), glVertex2f(0, 0);
            glTexCoord2f(1, 1), glVertex2f((float)width, 0);
            glTexCoord2f(1, 0), glVertex2f((float)width, (float)height);
            glTexCoord2f(0, 0), glVertex2f(0, (float)height);
            glEnd();
            glDisable(GL_TEXTURE_2D);
        }
        glXSwapBuffers(display, window);
    }
    printf("%d\n", frames);
    if (surface) {
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &texture);
    }
    glXMakeCurrent(display, None, NULL);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
