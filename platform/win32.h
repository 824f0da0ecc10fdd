// The Win32 surface the plug-in uses. On Windows this is the real API; elsewhere
// our own layer (win32_layer.cpp) provides the same names with the behaviour the
// plug-in relies on. Portable code includes this header and nothing platform-specific.
#pragma once

#include <cstdint>

#ifdef _WIN32

#include <winsock2.h>
#include <windows.h>

#define TRAWLEX_EXPORT extern "C" __declspec(dllexport)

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

// ---- dialogs: the settings dialog ----

// ---- message boxes and GDI regions: imaging ----

typedef int32_t LONG;

struct POINT {
    LONG x;
    LONG y;
};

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
