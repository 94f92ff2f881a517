/* Test stand-in for the remote client's launcher zlvr_launcher.exe. It
   records in the registry that it ran (when, how often, and from where), so
   that a test can see that a shortcut, a script or the installer's finish
   page started it, then stays open in a window of its own, as the client
   does, until the user closes it (Enter, or the window's close button). */
#include <windows.h>

#include <stdio.h>

#include "win_error.h"

static const char kErrorPrefix[] = "zlvr_launcher.exe: ";
static const wchar_t kTraceKey[] = L"Software\\OndrelaRemote";
/* The window's title, which the tests look for (tests/lib/wizard.bash). */
static const wchar_t kWindowTitle[] = L"Удаленный клиент Ондрела";
static const wchar_t kWindowText[] = L"Удаленный клиент OndrelaRemote 1.0 (тестовая замена) работает. Закройте это окно, чтобы завершить его.";

static DWORD setString(HKEY key, const wchar_t* name, const wchar_t* value) {
  return (DWORD)RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value,
                               (DWORD)((lstrlenW(value) + 1) * sizeof(wchar_t)));
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)show;

  HKEY key;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kTraceKey, 0, NULL, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &key,
                            NULL);
  if (rc != ERROR_SUCCESS) {
    reportError(kErrorPrefix, L"HKEY_CURRENT_USER\\Software\\OndrelaRemote", (DWORD)rc);
    return 1;
  }

  DWORD runCount = 0;
  DWORD type = 0;
  DWORD size = sizeof runCount;
  if (RegQueryValueExW(key, L"RunCount", NULL, &type, (BYTE*)&runCount, &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != sizeof runCount) {
    runCount = 0;
  }
  ++runCount;

  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t lastRun[32];
  _snwprintf(lastRun, sizeof lastRun / sizeof lastRun[0], L"%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond);
  lastRun[sizeof lastRun / sizeof lastRun[0] - 1] = L'\0';

  wchar_t modulePath[MAX_PATH];
  DWORD pathLength = GetModuleFileNameW(NULL, modulePath, MAX_PATH);
  if (pathLength == 0 || pathLength == MAX_PATH) {
    DWORD error = pathLength == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    RegCloseKey(key);
    reportError(kErrorPrefix, L"GetModuleFileName", error);
    return 1;
  }

  DWORD error = (DWORD)RegSetValueExW(key, L"RunCount", 0, REG_DWORD, (const BYTE*)&runCount, sizeof runCount);
  if (error == 0) {
    error = setString(key, L"LastRun", lastRun);
  }
  if (error == 0) {
    error = setString(key, L"LastRunPath", modulePath);
  }
  if (error == 0) {
    error = setString(key, L"LastRunArguments", commandLine != NULL ? commandLine : L"");
  }
  RegCloseKey(key);
  if (error != 0) {
    reportError(kErrorPrefix, L"HKEY_CURRENT_USER\\Software\\OndrelaRemote", error);
    return 1;
  }
  if (MessageBoxW(NULL, kWindowText, kWindowTitle, MB_OK | MB_ICONINFORMATION) == 0) {
    reportError(kErrorPrefix, L"MessageBox", GetLastError());
    return 1;
  }
  return 0;
}
