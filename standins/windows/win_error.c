/*
 * Formats a failure as one line and writes it to a standard handle with WriteFile. reportError
 * builds the line in stack buffers and hands it to writeLine, which appends the line break through
 * writeRaw. Without a usable handle the text is dropped silently.
 */
#include "win_error.h"

#include <stdio.h>

static void writeRaw(HANDLE handle, const char* data, DWORD size) {
  /* Nowhere to report a failed write of a report; stop at the first one. */
  while (size > 0) {
    DWORD written = 0;
    /* Success with 0 bytes written also ends the loop, which could otherwise spin forever. */
    if (!WriteFile(handle, data, size, &written, NULL) || written == 0) {
      return;
    }
    data += written;
    size -= written;
  }
}

void writeLine(DWORD stdHandle, const char* text) {
  HANDLE handle = GetStdHandle(stdHandle);
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) {
    return;
  }
  writeRaw(handle, text, (DWORD)lstrlenA(text));
  writeRaw(handle, "\n", 1);
}

void reportError(const char* prefix, const wchar_t* detail, DWORD code) {
  char line[2048];
  char detailUtf8[1024] = "";
  char reason[512] = "";
  if (detail != NULL &&
      WideCharToMultiByte(CP_UTF8, 0, detail, -1, detailUtf8, sizeof detailUtf8, NULL, NULL) == 0) {
    /* Conversion also fails when the text needs more than 1024 bytes with its terminator; this
       replaces any partial output. */
    lstrcpyA(detailUtf8, "?");
  }
  if (code != 0) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                                  reason, sizeof reason, NULL);
    /* System texts end in a line break; the report is one line. */
    while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' || reason[length - 1] == ' ')) {
      reason[--length] = '\0';
    }
    snprintf(line, sizeof line, "%s%s: %s (error %lu)", prefix, detailUtf8, length > 0 ? reason : "unknown error",
             (unsigned long)code);
  } else {
    snprintf(line, sizeof line, "%s%s", prefix, detailUtf8);
  }
  writeLine(STD_ERROR_HANDLE, line);
}
