/* The peer of the font_add benchmark (bench/font/compare_font_add.py): a plain C
 * program that reads a TrueType file, opens it with FreeType at SIZE points
 * and 96 dpi, and loads and renders the glyph of every character of its
 * Unicode map up to U+FFFF, RUNS times. Prints the mean milliseconds per load.
 * Usage: bench_freetype_load FILE SIZE RUNS */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s FILE SIZE RUNS\n", argv[0]);
        return 2;
    }
    const double size = atof(argv[2]);
    const int runs = atoi(argv[3]);
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return 1;
    long glyphs = 0;
    const double start = Now();
    for (int r = 0; r < runs; ++r) {
        FILE* f = fopen(argv[1], "rb");
        if (!f) return 1;
        fseek(f, 0, SEEK_END);
        const long length = ftell(f);
        fseek(f, 0, SEEK_SET);
        unsigned char* bytes = malloc((size_t)length);
        if (fread(bytes, 1, (size_t)length, f) != (size_t)length) return 1;
        fclose(f);
        FT_Face face;
        if (FT_New_Memory_Face(lib, bytes, length, 0, &face)) return 1;
        FT_Set_Char_Size(face, 0, (FT_F26Dot6)(size * 64), 96, 96);
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        FT_UInt gi;
        for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi)) {
            if (c > 0xFFFF) continue;
            if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) == 0) FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            ++glyphs;
        }
        FT_Done_Face(face);
        free(bytes);
    }
    printf("%ld glyphs\n%.3f\n", glyphs / runs, (Now() - start) / runs);
    FT_Done_FreeType(lib);
    return 0;
}
