/* Test stand-in for the client's Windows installer ZLVR_1030_Full.exe: it
   writes the client's files into its program directory without asking
   anything, replacing earlier copies, and reports failures on standard error
   and in a non-zero exit status. */
#include <windows.h>

#include "payload_ids.h"
#include "win_error.h"

static const wchar_t kProgramFilesDir[] = L"C:\\Program Files";
static const wchar_t kInstallDir[] = L"C:\\Program Files\\OndrelaRemote_1.0";

struct Payload {
  int resourceId;
  const wchar_t* fileName;
};

static const struct Payload kPayloads[] = {
    {IDR_ZLVR_LAUNCHER, L"zlvr_launcher.exe"},
    {IDR_FASTREPORT3_DLL, L"FastReport3.dll"},
    {IDR_FRLANGUAGE_REG, L"FRLanguage.reg"},
};

static const char kErrorPrefix[] = "ZLVR_1030_Full.exe: ";

/* Creates dir unless a directory of that name exists. Returns 0 on success. */
static DWORD ensureDirectory(const wchar_t* dir) {
  if (!CreateDirectoryW(dir, NULL)) {
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      return error;
    }
  }
  DWORD attributes = GetFileAttributesW(dir);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError();
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ERROR_DIRECTORY;
  }
  return 0;
}

/* Writes data to path through a temporary file beside it, so that an
   interrupted run never leaves a half-written file under the final name.
   On failure, failedPath names the file the failing call worked on. */
static DWORD writeFileReplacing(const wchar_t* path, const void* data, DWORD size, const wchar_t** failedPath) {
  static wchar_t tempPath[MAX_PATH];
  if (lstrlenW(path) + 5 >= MAX_PATH) {
    *failedPath = path;
    return ERROR_FILENAME_EXCED_RANGE;
  }
  lstrcpyW(tempPath, path);
  lstrcatW(tempPath, L".new");
  *failedPath = tempPath;

  HANDLE file = CreateFileW(tempPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    return GetLastError();
  }
  const char* next = (const char*)data;
  DWORD left = size;
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, next, left, &written, NULL)) {
      DWORD error = GetLastError();
      CloseHandle(file);
      DeleteFileW(tempPath);
      return error;
    }
    next += written;
    left -= written;
  }
  if (!CloseHandle(file)) {
    DWORD error = GetLastError();
    DeleteFileW(tempPath);
    return error;
  }
  if (!MoveFileExW(tempPath, path, MOVEFILE_REPLACE_EXISTING)) {
    DWORD error = GetLastError();
    DeleteFileW(tempPath);
    *failedPath = path;
    return error;
  }
  return 0;
}

static int installPayload(const struct Payload* payload) {
  wchar_t path[MAX_PATH];
  lstrcpyW(path, kInstallDir);
  lstrcatW(path, L"\\");
  lstrcatW(path, payload->fileName);

  HRSRC resource = FindResourceW(NULL, MAKEINTRESOURCEW(payload->resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = resource != NULL ? LoadResource(NULL, resource) : NULL;
  const void* data = loaded != NULL ? LockResource(loaded) : NULL;
  DWORD size = resource != NULL ? SizeofResource(NULL, resource) : 0;
  if (data == NULL || size == 0) {
    reportError(kErrorPrefix, payload->fileName, GetLastError());
    reportError(kErrorPrefix, L"the installer is damaged: a file it carries is missing", 0);
    return 0;
  }
  const wchar_t* failedPath = path;
  DWORD error = writeFileReplacing(path, data, size, &failedPath);
  if (error != 0) {
    reportError(kErrorPrefix, failedPath, error);
    return 0;
  }
  return 1;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;

  DWORD error = ensureDirectory(kProgramFilesDir);
  if (error != 0) {
    reportError(kErrorPrefix, kProgramFilesDir, error);
    return 1;
  }
  error = ensureDirectory(kInstallDir);
  if (error != 0) {
    reportError(kErrorPrefix, kInstallDir, error);
    return 1;
  }
  for (size_t i = 0; i < sizeof kPayloads / sizeof kPayloads[0]; ++i) {
    if (!installPayload(&kPayloads[i])) {
      return 1;
    }
  }
  writeLine(STD_OUTPUT_HANDLE, "OndrelaRemote 1.0 (test stand-in) installed into C:\\Program Files\\OndrelaRemote_1.0");
  return 0;
}
