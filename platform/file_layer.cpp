// File parts of our Win32 layer: creating, writing, reading, renaming and
// deleting the plug-in's output files, with the error codes and texts of
// GetLastError and FormatMessageA.
#include "platform/win32.h"
#include "platform/host_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

trawlex_host::TextSink g_file_sink = nullptr;
void* g_file_context = nullptr;

void fileMade(const char* name) {
    if (g_file_sink != nullptr) g_file_sink(g_file_context, name, std::strlen(name));
}

thread_local DWORD g_last_error = 0;

struct ErrorPair {
    int errnoValue;
    DWORD code;
};
// The first pair of a code gives its text.
const ErrorPair kErrors[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES}, {EACCES, ERROR_ACCESS_DENIED},   {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},       {EBADF, ERROR_INVALID_HANDLE},   {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},        {EEXIST, ERROR_FILE_EXISTS},     {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},           {EFBIG, ERROR_DISK_FULL},        {EDQUOT, ERROR_DISK_FULL},
    {EILSEQ, ERROR_INVALID_NAME},        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

// Codes not in the table travel as 0x20000000 + errno (the customer-code bit).
constexpr DWORD kErrnoCode = 0x20000000u;

void set_error_from_errno() {
    const int e = errno;
    for (const ErrorPair& p : kErrors) {
        if (p.errnoValue == e) {
            g_last_error = p.code;
            return;
        }
    }
    g_last_error = kErrnoCode + static_cast<DWORD>(e);
}

int errno_of(DWORD code) {
    if (code >= kErrnoCode) return static_cast<int>(code - kErrnoCode);
    if (code == ERROR_ALREADY_EXISTS) return EEXIST;
    for (const ErrorPair& p : kErrors)
        if (p.code == code) return p.errnoValue;
    return 0;
}

int fd_of(HANDLE file) {
    const intptr_t v = reinterpret_cast<intptr_t>(file);
    return v > 0 ? static_cast<int>(v - 1) : -1;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
    if (name == nullptr || (disposition != CREATE_NEW && disposition != OPEN_EXISTING)) {
        g_last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0;
    int o = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    if ((access & FILE_APPEND_DATA) != 0 && (access & GENERIC_WRITE) == 0) o |= O_APPEND;
    if (disposition == CREATE_NEW) o |= O_CREAT | O_EXCL;
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) o |= O_NOFOLLOW;
    const int fd = open(name, o, 0666);
    if (fd < 0) {
        set_error_from_errno();
        return INVALID_HANDLE_VALUE;
    }
    g_last_error = 0;
    if (disposition == CREATE_NEW) fileMade(name);
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

BOOL WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written, void*) {
    if (written != nullptr) *written = 0;
    const int fd = fd_of(file);
    const char* p = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            set_error_from_errno();
            if (written != nullptr) *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    return TRUE;
}

BOOL ReadFile(HANDLE file, void* data, DWORD count, DWORD* read, void*) {
    if (read != nullptr) *read = 0;
    ssize_t n;
    do {
        n = ::read(fd_of(file), data, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        set_error_from_errno();
        return FALSE;
    }
    if (read != nullptr) *read = static_cast<DWORD>(n);
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (close(fd_of(object)) != 0) {
        set_error_from_errno();
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (from == nullptr || to == nullptr) {
        g_last_error = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
        if (rename(from, to) == 0) return fileMade(to), TRUE;
        set_error_from_errno();
        return FALSE;
    }
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return fileMade(to), TRUE;
    if (errno != EINVAL && errno != ENOSYS) {
        set_error_from_errno();
        if (g_last_error == ERROR_FILE_EXISTS) g_last_error = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    // A file system without the no-replace rename: a new link never replaces
    // what is at the name either.
    if (link(from, to) != 0) {
        set_error_from_errno();
        if (g_last_error == ERROR_FILE_EXISTS) g_last_error = ERROR_ALREADY_EXISTS;
        return FALSE;
    }
    unlink(from);
    fileMade(to);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    if (name == nullptr || unlink(name) != 0) {
        if (name != nullptr) set_error_from_errno();
        return FALSE;
    }
    return TRUE;
}

DWORD GetLastError() { return g_last_error; }

void SetLastError(DWORD code) { g_last_error = code; }

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
    const int e = errno_of(messageId);
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || e == 0 || buffer == nullptr || size == 0) return 0;
    char text[256];
    const char* message = strerror_r(e, text, sizeof text);
    const int n = std::snprintf(buffer, size, "%s.\r\n", message);
    if (n < 0 || static_cast<DWORD>(n) >= size) return 0;
    return static_cast<DWORD>(n);
}

namespace trawlex_host {

void set_file_observer(TextSink sink, void* context) {
    g_file_sink = sink;
    g_file_context = context;
}

}  // namespace trawlex_host
