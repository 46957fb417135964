/* Preloaded into a program under test: the GL then says its largest texture has 256 texels a
 * side (GAS_LARGEST_TEXTURE others), so that a grid of 258 is above it without a grid too large
 * for memory. Every other query goes to the GL itself. With GAS_COUNT_UPLOADS set, it says at
 * exit on standard error how many uploads of texels the program made ("uploads: N"). */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static long uploads;

void glGetIntegerv(GLenum name, GLint* values) {
    static void (*real)(GLenum, GLint*);
    if (!real) real = (void (*)(GLenum, GLint*))dlsym(RTLD_NEXT, "glGetIntegerv");
    real(name, values);
    const char* given = getenv("GAS_LARGEST_TEXTURE");
    const GLint largest = given ? atoi(given) : 256;
    if (name == GL_MAX_TEXTURE_SIZE && values[0] > largest) values[0] = largest;
}

void glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height,
                     GLenum format, GLenum type, const void* pixels) {
    static void (*real)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                        const void*);
    if (!real)
        real = (void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                         const void*))dlsym(RTLD_NEXT, "glTexSubImage2D");
    ++uploads;
    real(target, level, x, y, width, height, format, type, pixels);
}

__attribute__((destructor)) static void say_uploads(void) {
    if (getenv("GAS_COUNT_UPLOADS")) fprintf(stderr, "uploads: %ld\n", uploads);
}
