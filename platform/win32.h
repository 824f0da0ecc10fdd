// The Win32 surface the plug-in uses. On Windows this is the real API; elsewhere
// our own layer (platform/*.cpp) provides the same names with the behaviour the
// plug-in relies on. Portable code includes this header and nothing platform-specific.
#pragma once

#include <cstdint>

#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>

#define TRAWLEX_EXPORT extern "C" __declspec(dllexport)

// The loader calls DllMain and the resource script holds the dialogs.
#define TRAWLEX_DLL_ENTRY(entry)
#define TRAWLEX_DIALOG_RESOURCE(id, dialog)

#else  // our own layer

#define WINAPI
#define CALLBACK
#define TRAWLEX_EXPORT extern "C" __attribute__((visibility("default")))
#define TRAWLEX_LAYER_API __attribute__((visibility("default")))

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef int32_t LONG;

struct POINT {
    LONG x;
    LONG y;
};

struct HWND__;
typedef HWND__* HWND;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define EM_SETSEL 0x00B1
#define EM_REPLACESEL 0x00C2

// 100-nanosecond intervals since 1601-01-01 UTC, split in two words.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Opaque to callers, as on Windows; the layer keeps a real mutex inside.
struct CRITICAL_SECTION {
    void* impl;
};

struct in_addr {
    uint32_t s_addr;  // network byte order, as the address lies on the wire
};

TRAWLEX_LAYER_API LPSTR GetCommandLineA();
TRAWLEX_LAYER_API DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
TRAWLEX_LAYER_API void OutputDebugStringA(LPCSTR text);
TRAWLEX_LAYER_API void GetLocalTime(SYSTEMTIME* time);
TRAWLEX_LAYER_API void GetSystemTimeAsFileTime(FILETIME* time);
TRAWLEX_LAYER_API DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);

TRAWLEX_LAYER_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
TRAWLEX_LAYER_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
TRAWLEX_LAYER_API void EnterCriticalSection(CRITICAL_SECTION* cs);
TRAWLEX_LAYER_API void LeaveCriticalSection(CRITICAL_SECTION* cs);

TRAWLEX_LAYER_API uint16_t ntohs(uint16_t v);
TRAWLEX_LAYER_API uint32_t ntohl(uint32_t v);
TRAWLEX_LAYER_API uint16_t htons(uint16_t v);
TRAWLEX_LAYER_API uint32_t htonl(uint32_t v);
TRAWLEX_LAYER_API char* inet_ntoa(in_addr address);

TRAWLEX_LAYER_API int GetWindowTextLengthA(HWND window);
TRAWLEX_LAYER_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---- files: the plug-in's output files ----

typedef void* HANDLE;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_WRITE_PROTECT 19
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_CANT_RESOLVE_FILENAME 1921

// CREATE_NEW never opens what is there, a link included; OPEN_EXISTING with
// FILE_FLAG_OPEN_REPARSE_POINT does not follow a link at the name. Both give
// ERROR_FILE_EXISTS / ERROR_CANT_RESOLVE_FILENAME and the like through GetLastError.
TRAWLEX_LAYER_API HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, void* security, DWORD disposition,
                                     DWORD flags, HANDLE templateFile);
TRAWLEX_LAYER_API BOOL WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written, void* overlapped);
TRAWLEX_LAYER_API BOOL ReadFile(HANDLE file, void* data, DWORD count, DWORD* read, void* overlapped);
TRAWLEX_LAYER_API BOOL CloseHandle(HANDLE object);
// Without MOVEFILE_REPLACE_EXISTING an existing target (a link included) fails with ERROR_ALREADY_EXISTS.
TRAWLEX_LAYER_API BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
TRAWLEX_LAYER_API BOOL DeleteFileA(LPCSTR name);
TRAWLEX_LAYER_API DWORD GetLastError();
TRAWLEX_LAYER_API void SetLastError(DWORD code);
// The system's text for an error code (FORMAT_MESSAGE_FROM_SYSTEM only); the
// number of characters written, 0 when the code is unknown.
TRAWLEX_LAYER_API DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                                       LPSTR buffer, DWORD size, void* arguments);

// ---- dialogs: the settings dialog ----

typedef INT_PTR (CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);


struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

#define LOWORD(l) (static_cast<WORD>(static_cast<uintptr_t>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<uintptr_t>(l) >> 16) & 0xFFFF))
#define MAKELONG(lo, hi) \
    (static_cast<LONG>(static_cast<DWORD>(static_cast<WORD>(lo)) | (static_cast<DWORD>(static_cast<WORD>(hi)) << 16)))
#define MAKEWPARAM(lo, hi) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(lo, hi))))

// Resource names: small integers travel in the pointer, as on Windows.
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SHOWWINDOW 0x0018
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_KEYDOWN 0x0100
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_USER 0x0400
#define WM_APP 0x8000

#define SC_CLOSE 0xF060
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2
#define BN_CLICKED 0

#define IDOK 1
#define IDCANCEL 2

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOW 5

#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_GROUPBOX 0x7u
#define BS_TYPEMASK 0xFu
#define SS_LEFT 0x0u

TRAWLEX_LAYER_API HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                                          LPARAM initParam);
TRAWLEX_LAYER_API BOOL DestroyWindow(HWND window);
TRAWLEX_LAYER_API BOOL IsWindow(HWND window);
TRAWLEX_LAYER_API BOOL IsWindowVisible(HWND window);
TRAWLEX_LAYER_API BOOL ShowWindow(HWND window, int command);
TRAWLEX_LAYER_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
TRAWLEX_LAYER_API HWND GetDlgItem(HWND dialog, int id);
TRAWLEX_LAYER_API int GetDlgCtrlID(HWND control);
TRAWLEX_LAYER_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
TRAWLEX_LAYER_API UINT IsDlgButtonChecked(HWND dialog, int id);
TRAWLEX_LAYER_API int GetWindowTextA(HWND window, LPSTR buffer, int size);
TRAWLEX_LAYER_API BOOL SetWindowTextA(HWND window, LPCSTR text);

// Messages. Each window belongs to the thread that created it; a message sent
// from another thread waits until that thread takes it in GetMessageA or
// PeekMessageA, and posted messages queue per thread, as on Windows.
TRAWLEX_LAYER_API BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
TRAWLEX_LAYER_API void PostQuitMessage(int exitCode);
TRAWLEX_LAYER_API BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
TRAWLEX_LAYER_API BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
TRAWLEX_LAYER_API BOOL TranslateMessage(const MSG* msg);
TRAWLEX_LAYER_API LRESULT DispatchMessageA(const MSG* msg);
TRAWLEX_LAYER_API BOOL IsDialogMessageA(HWND dialog, MSG* msg);

#include "platform/dialog_template.h"

namespace trawlex_layer {

// What the loader provides on Windows: the handle of the module (the shared
// object or the program) whose image holds the given address. Code linked
// into a program gets the program's handle.
TRAWLEX_LAYER_API HINSTANCE module_from_address(const void* address);

// A module's dialog resources, found by CreateDialogParamA under the module's
// handle and the resource ID. The template must outlive its registration.
TRAWLEX_LAYER_API void register_dialog_resource(HINSTANCE module, int id, const DialogTemplate* dialog);
TRAWLEX_LAYER_API void unregister_dialog_resource(HINSTANCE module, int id);

// Stand-ins for the loader, made at static initialisation of the module.
struct DllEntryHook {
    typedef BOOL(WINAPI* Entry)(HINSTANCE, DWORD, LPVOID);
    explicit DllEntryHook(Entry e) : entry(e), module(module_from_address(this)) {
        entry(module, DLL_PROCESS_ATTACH, nullptr);
    }
    ~DllEntryHook() { entry(module, DLL_PROCESS_DETACH, nullptr); }
    DllEntryHook(const DllEntryHook&) = delete;
    DllEntryHook& operator=(const DllEntryHook&) = delete;
    Entry entry;
    HINSTANCE module;
};

struct DialogResourceHook {
    DialogResourceHook(int resourceId, const DialogTemplate& dialog)
        : id(resourceId), module(module_from_address(this)) {
        register_dialog_resource(module, id, &dialog);
    }
    ~DialogResourceHook() { unregister_dialog_resource(module, id); }
    DialogResourceHook(const DialogResourceHook&) = delete;
    DialogResourceHook& operator=(const DialogResourceHook&) = delete;
    int id;
    HINSTANCE module;
};

}  // namespace trawlex_layer

// The module's entry point, called as the Windows loader calls DllMain.
#define TRAWLEX_DLL_ENTRY(entry) \
    namespace { \
    const trawlex_layer::DllEntryHook trawlex_dll_entry_hook(entry); \
    }

// A dialog resource of the module; on Windows the resource script holds it.
#define TRAWLEX_DIALOG_RESOURCE(id, dialog) \
    namespace { \
    const trawlex_layer::DialogResourceHook trawlex_dialog_resource_##id(id, dialog); \
    }

// ---- message boxes and GDI regions: imaging ----


struct HRGN__;
typedef HRGN__* HRGN;
typedef void* HGDIOBJ;

#define MB_OK 0x00000000
#define IDOK 1
#define ALTERNATE 1
#define WINDING 2

// No window is shown: caption and text go to the debugger sink and the box
// answers IDOK at once.
TRAWLEX_LAYER_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Regions are rasterised as GDI does: a pixel belongs to a polygon region when
// its centre lies inside the polygon under the fill mode, so for integer
// vertices the left and top edges are inside and the right and bottom edges
// outside. Vertex coordinates beyond +/-2^27 (GDI's own coordinate range) and
// fewer than two vertices give no region.
TRAWLEX_LAYER_API HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
TRAWLEX_LAYER_API BOOL PtInRegion(HRGN region, int x, int y);
TRAWLEX_LAYER_API BOOL DeleteObject(HGDIOBJ object);


#endif
