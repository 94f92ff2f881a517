/* A Windows console program without relocations, linked at 0x400000 as most
   installers are: Wine can start it only where that address is free. It says
   where it was loaded. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  printf("module at 0x%08lx\n", (unsigned long)(ULONG_PTR)GetModuleHandleW(NULL));
  return 0;
}
