/* The call record and output helpers shared by every stand-in. */
#include "record.h"

#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

BOOL standin_is(const wchar_t *a, const wchar_t *b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

/* The smoke test sets Unix paths; Wine can turn them into DOS ones. */
static void dos_path(const wchar_t *value, wchar_t *out, DWORD size)
{
    typedef WCHAR *(CDECL *to_dos)(LPCSTR);
    to_dos convert = (to_dos)(void *)GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name");
    lstrcpynW(out, value, size);
    if (value[0] != L'/' || !convert)
        return;
    char unix_path[MAX_PATH * 3];
    if (!WideCharToMultiByte(CP_UTF8, 0, value, -1, unix_path, sizeof unix_path, NULL, NULL))
        return;
    WCHAR *dos = convert(unix_path);
    if (!dos)
        return;
    lstrcpynW(out, dos, size);
    HeapFree(GetProcessHeap(), 0, dos);
}

static BOOL env_path(const wchar_t *variable, wchar_t *out, DWORD size)
{
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(variable, value, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return FALSE;
    dos_path(value, out, size);
    return TRUE;
}

BOOL standin_state_path(const wchar_t *name, wchar_t *out, DWORD size)
{
    wchar_t folder[MAX_PATH];
    if (!env_path(L"VARNOK_STANDIN_STATE", folder, MAX_PATH)) {
        if (env_path(L"VARNOK_STANDIN_LOG", folder, MAX_PATH)) {
            wchar_t *slash = wcsrchr(folder, L'\\');
            if (!slash)
                return FALSE;
            *slash = 0;
        } else if (!GetTempPathW(MAX_PATH, folder)) {
            return FALSE;
        }
    }
    size_t len = wcslen(folder);
    if (len && folder[len - 1] == L'\\')
        folder[--len] = 0;
    return _snwprintf(out, size, L"%ls\\%ls", folder, name) > 0;
}

/* One argument as the log shows it: quoted when it holds blanks, line breaks spelt out
   so that a call stays on one line. */
static wchar_t *append_argument(wchar_t *at, const wchar_t *arg)
{
    BOOL quote = !*arg || wcspbrk(arg, L" \t\r\n") != NULL;
    *at++ = L' ';
    if (quote)
        *at++ = L'"';
    for (; *arg; ++arg) {
        if (*arg == L'\n' || *arg == L'\r' || (quote && *arg == L'"')) {
            *at++ = L'\\';
            *at++ = *arg == L'\n' ? L'n' : *arg == L'\r' ? L'r' : L'"';
        } else {
            *at++ = *arg;
        }
    }
    if (quote)
        *at++ = L'"';
    return at;
}

void standin_record(const wchar_t *program, int argc, wchar_t **argv, const wchar_t *note)
{
    wchar_t path[MAX_PATH];
    if (!env_path(L"VARNOK_STANDIN_LOG", path, MAX_PATH))
        return;
    size_t size = wcslen(program) + (note ? wcslen(note) + 4 : 0) + 2;
    for (int i = 0; i < argc; ++i)
        size += 2 * wcslen(argv[i]) + 3;
    HANDLE heap = GetProcessHeap();
    wchar_t *line = HeapAlloc(heap, 0, size * sizeof(wchar_t));
    if (!line)
        return;
    wchar_t *at = line + wcslen(program);
    wcscpy(line, program);
    for (int i = 0; i < argc; ++i)
        at = append_argument(at, argv[i]);
    if (note)
        at += _snwprintf(at, size - (at - line), L"  # %ls", note);
    *at++ = L'\n';
    int bytes = WideCharToMultiByte(CP_UTF8, 0, line, (int)(at - line), NULL, 0, NULL, NULL);
    char *utf8 = HeapAlloc(heap, 0, bytes ? bytes : 1);
    if (utf8 && WideCharToMultiByte(CP_UTF8, 0, line, (int)(at - line), utf8, bytes, NULL, NULL)) {
        /* Append-only access: each WriteFile lands whole at the end, whoever else writes. */
        HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, utf8, (DWORD)bytes, &written, NULL);
            CloseHandle(file);
        }
    }
    HeapFree(heap, 0, utf8);
    HeapFree(heap, 0, line);
}

void standin_print(DWORD which, const wchar_t *format, ...)
{
    wchar_t text[8192];
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(text, 8191, format, args);
    va_end(args);
    text[8191] = 0;
    if (n < 0)
        n = (int)wcslen(text);
    HANDLE out = GetStdHandle(which);
    DWORD mode, written;
    if (out == NULL || out == INVALID_HANDLE_VALUE)
        return;
    if (GetConsoleMode(out, &mode)) {
        WriteConsoleW(out, text, (DWORD)n, &written, NULL);
        return;
    }
    /* Redirected: bytes in the console's code page, as the system's own tools write them. */
    UINT codepage = GetConsoleOutputCP();
    if (!codepage)
        codepage = GetOEMCP();
    char bytes[sizeof text * 2];
    int len = WideCharToMultiByte(codepage, 0, text, n, bytes, sizeof bytes, NULL, NULL);
    if (len > 0)
        WriteFile(out, bytes, (DWORD)len, &written, NULL);
}
