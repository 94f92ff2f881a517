/*
 * Wine's 32-bit loader, built at a fixed address, for 32-bit Wine under QEMU's
 * user-mode emulator (see sandbox/emulated and sandbox/init).
 *
 * Debian 13's Wine 10 ships its loader (/usr/lib/wine/wine) as a
 * position-independent executable and no preloader. The kernel puts such a
 * program far above the first megabytes; QEMU puts it at 0x400000, exactly
 * where a Windows program without relocations (an NSIS installer, most
 * installers) must lie, and Wine then fails with "failed to create main
 * module" (status c0000018). This loader does what Wine's own does (load the
 * 32-bit ntdll.so and hand it the command line) from the address where Wine's
 * preloader lies on other systems, so the low address space stays Wine's.
 * Inside an emulated sandbox it stands in for the root's loader under the same
 * path, since Wine finds its other parts from the loader's own path; the rest
 * of Wine is the root's own.
 *
 * Build: gcc -m32 -no-pie -Wl,-Ttext-segment=0x7d400000 -rdynamic ... -ldl
 */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

/* Debian's place for the 32-bit Unix half of Wine. */
#define NTDLL_PATH "/usr/lib/i386-linux-gnu/wine/i386-unix/ntdll.so"

/* ntdll looks this up in the loader: no areas reserved beforehand, as with
   Debian's own loader. */
struct wine_preload_info {
  void *addr;
  size_t size;
};
__attribute__((visibility("default"))) const struct wine_preload_info *wine_main_preload_info = NULL;

int main(int argc, char *argv[]) {
  void *ntdll = dlopen(NTDLL_PATH, RTLD_NOW);
  if (ntdll == NULL) {
    fprintf(stderr, "wine: could not load ntdll.so: %s\n", dlerror());
    return 1;
  }
  void (*wine_main)(int, char **) = (void (*)(int, char **))dlsym(ntdll, "__wine_main");
  if (wine_main == NULL) {
    fprintf(stderr, "wine: __wine_main function not found in %s\n", NTDLL_PATH);
    return 1;
  }
  /* Returns only on failure, which it has reported itself. */
  wine_main(argc, argv);
  return 1;
}
