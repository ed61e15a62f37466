#include "Graphics/Graphics_Splash.h"

#include <epoxy/gl.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Graphics/Graphics_Services.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"

namespace {
GLuint s_texture = 0;
bool s_loaded = false;
constexpr int64_t kMaxPixels = 16384LL * 16384LL;
} // namespace

bool DecodePngRGBA(const uint8_t* bytes, int64_t size, uint8_t** pixels, int32_t* width, int32_t* height)
{
    *pixels = nullptr;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!bytes || size <= 0 || !png_image_begin_read_from_memory(&image, bytes, static_cast<size_t>(size))) return false;
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0 || static_cast<int64_t>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(PNG_IMAGE_SIZE(image)));
    if (!out || !png_image_finish_read(&image, nullptr, out, 0, nullptr)) {
        MemoryManager::Free(out);
        png_image_free(&image);
        return false;
    }
    *pixels = out;
    *width = static_cast<int32_t>(image.width);
    *height = static_cast<int32_t>(image.height);
    return true;
}

void ShowSplash(int32_t frame)
{
    if (frame < 0) {
        if (s_texture) glDeleteTextures(1, &s_texture);
        s_texture = 0;
        s_loaded = false;
        return;
    }
    if (!s_loaded) {
        int32_t size = 0;
        char* file = ReadBundleFile("splash.png", &size);
        uint8_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        const bool ok = DecodePngRGBA(reinterpret_cast<uint8_t*>(file), size, &pixels, &w, &h);
        MemoryManager::Free(file);
        if (!ok) {
            fputs("Unable to load the splash file\n", stderr);
            fflush(stdout);
            exit(1);
        }
        glGenTextures(1, &s_texture);
        glBindTexture(GL_TEXTURE_2D, s_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        MemoryManager::Free(pixels);
        s_loaded = true;
    }
    const int32_t viewport[4] = {0, 0, Graphics_WindowWidth(), Graphics_WindowHeight()};
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, viewport[2], viewport[3]);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, viewport[2], viewport[3], 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, s_texture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const float w = static_cast<float>(viewport[2]), h = static_cast<float>(viewport[3]);
    glBegin(GL_TRIANGLES);
    glTexCoord2f(0, 0), glVertex2f(0, 0);
    glTexCoord2f(1, 0), glVertex2f(w, 0);
    glTexCoord2f(0, 1), glVertex2f(0, h);
    glTexCoord2f(1, 0), glVertex2f(w, 0);
    glTexCoord2f(1, 1), glVertex2f(w, h);
    glTexCoord2f(0, 1), glVertex2f(0, h);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}
