/* Messages on standard error for the stand-in Windows programs. They run
   unattended, so failures are reported there and in the exit status instead
   of in a message box. */
#ifndef ZLVR_STANDINS_WINDOWS_WIN_ERROR_H_
#define ZLVR_STANDINS_WINDOWS_WIN_ERROR_H_

#include <windows.h>

/* Writes prefix, the UTF-8 form of detail, and, when code is not 0, the
   system's text for that error code and the code itself, as one line. */
void reportError(const char* prefix, const wchar_t* detail, DWORD code);

/* Writes one line of UTF-8 to the given standard handle, if there is one. */
void writeLine(DWORD stdHandle, const char* text);

#endif /* ZLVR_STANDINS_WINDOWS_WIN_ERROR_H_ */
