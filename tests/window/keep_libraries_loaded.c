/* Preloaded into gas-solver in sanitizer builds. The GL driver and the libraries it pulls in are
 * unloaded when the toolkit closes its display, before the leak check runs at exit; the report
 * then shows their allocations as "<unknown module>" and no suppression can name them. With
 * dlclose doing nothing they stay mapped until the process ends. */
#include <dlfcn.h>

int dlclose(void* handle) {
    (void)handle;
    return 0;
}
