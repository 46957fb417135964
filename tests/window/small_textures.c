/* Preloaded into a program under test: the GL then says its largest texture has 256 texels a
 * side, so that a grid of 258 is above it without a grid too large for memory. Every other query
 * goes to the GL itself. */
#define _GNU_SOURCE
#include <GL/gl.h>
#include <dlfcn.h>

void glGetIntegerv(GLenum name, GLint* values) {
    static void (*real)(GLenum, GLint*);
    if (!real) real = (void (*)(GLenum, GLint*))dlsym(RTLD_NEXT, "glGetIntegerv");
    real(name, values);
    if (name == GL_MAX_TEXTURE_SIZE && values[0] > 256) values[0] = 256;
}
