/* Test stand-in for the client's report component FastReport3.dll: a DLL
   whose self-registration writes, and whose unregistration removes, a COM
   class entry, so that regsvr32 has a visible effect. It serves no class. */
#include <windows.h>

#include <olectl.h>

#define FASTREPORT3_CLSID L"{9101C62A-B7BD-429A-A331-17480015645D}"

/* Adjacent literals join at compile time, so the key paths below share one class id; they are
   relative to HKEY_CLASSES_ROOT. */
#define CLASS_KEY L"CLSID\\" FASTREPORT3_CLSID

static const wchar_t kClassKey[] = CLASS_KEY;
static const wchar_t kServerKey[] = CLASS_KEY L"\\InprocServer32";
static const wchar_t kClassProgIdKey[] = CLASS_KEY L"\\ProgID";
static const wchar_t kProgIdKey[] = L"FastReport3.Report";
static const wchar_t kProgIdClsidKey[] = L"FastReport3.Report\\CLSID";
static const wchar_t kClassName[] = L"FastReport3 Report";

/* The DLL's own handle, set on process attach. DllRegisterServer needs it: with NULL,
   GetModuleFileNameW would return the path of the host program, such as regsvr32, instead of this
   DLL's. */
static HINSTANCE gModule;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

/* Sets a string value (name NULL: the key's default value), creating the key. */
static LONG setKeyString(const wchar_t* keyPath, const wchar_t* name, const wchar_t* value) {
  HKEY key;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL);
  if (rc != ERROR_SUCCESS) {
    return rc;
  }
  /* The size is in bytes and includes the terminator: "Apartment" has 9 characters, so (9 + 1) * 2
     = 20. */
  rc = RegSetValueExW(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)((lstrlenW(value) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc;
}

/* An absent key counts as success, so unregistering twice works. This also covers RegDeleteTreeW
   having already removed the key itself, after which RegDeleteKeyW finds nothing. */
static LONG deleteTree(const wchar_t* keyPath) {
  LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath);
  if (rc == ERROR_SUCCESS) {
    rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, keyPath);
  }
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) {
  wchar_t modulePath[MAX_PATH];
  DWORD length = GetModuleFileNameW(gModule, modulePath, MAX_PATH);
  /* A length equal to the buffer size means the path was cut short; at this point nothing has been
     written to the registry. */
  if (length == 0 || length == MAX_PATH) {
    return SELFREG_E_CLASS;
  }
  /* The first failure skips the later writes, and keys already written stay until
     DllUnregisterServer removes them. */
  LONG rc = setKeyString(kClassKey, NULL, kClassName);
  if (rc == ERROR_SUCCESS) {
    rc = setKeyString(kServerKey, NULL, modulePath);
  }
  if (rc == ERROR_SUCCESS) {
    rc = setKeyString(kServerKey, L"ThreadingModel", L"Apartment");
  }
  if (rc == ERROR_SUCCESS) {
    rc = setKeyString(kClassProgIdKey, NULL, kProgIdKey);
  }
  if (rc == ERROR_SUCCESS) {
    rc = setKeyString(kProgIdKey, NULL, kClassName);
  }
  if (rc == ERROR_SUCCESS) {
    rc = setKeyString(kProgIdClsidKey, NULL, FASTREPORT3_CLSID);
  }
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32((DWORD)rc);
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void) {
  /* Both trees are tried even if the first deletion fails; the first error is the one returned. */
  LONG rc = deleteTree(kClassKey);
  LONG progIdRc = deleteTree(kProgIdKey);
  if (rc == ERROR_SUCCESS) {
    rc = progIdRc;
  }
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32((DWORD)rc);
}

__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  (void)clsid;
  (void)iid;
  if (object != NULL) {
    *object = NULL;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow(void) {
  return S_OK;
}
