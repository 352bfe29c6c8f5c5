/* powershell: answers the raise-window script (`Get-Process -Id <pid>`, then ShowWindow 9 and
   SetForegroundWindow on its main window) by doing the same through user32; any other script
   is only recorded. Wine has no powershell. */
#include "record.h"

#include <wchar.h>
#include <wctype.h>

struct search {
    DWORD pid;
    HWND found;
};

/* What .NET calls the main window: visible, top level, without an owner. */
static BOOL CALLBACK first_main_window(HWND window, LPARAM data)
{
    struct search *search = (struct search *)data;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
        return TRUE;
    search->found = window;
    return FALSE;
}

/* The pid after "Get-Process -Id", or 0. */
static DWORD wanted_pid(const wchar_t *script)
{
    static const wchar_t key[] = L"get-process -id";
    size_t n = wcslen(key);
    for (const wchar_t *at = script; *at; ++at) {
        if (_wcsnicmp(at, key, n) != 0)
            continue;
        const wchar_t *digits = at + n;
        while (*digits == L' ' || *digits == L'\t')
            ++digits;
        if (iswdigit(*digits))
            return wcstoul(digits, NULL, 10);
    }
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    /* Like powershell, everything after -Command is the script, joined by blanks. */
    wchar_t script[16384] = L"";
    for (int i = 1; i < argc; ++i) {
        if (!standin_is(argv[i], L"-Command") && !standin_is(argv[i], L"-c"))
            continue;
        for (int j = i + 1; j < argc; ++j) {
            if (j > i + 1)
                wcsncat(script, L" ", 16383 - wcslen(script));
            wcsncat(script, argv[j], 16383 - wcslen(script));
        }
        break;
    }
    wchar_t note[128] = L"not a raise-window script";
    DWORD pid = wanted_pid(script);
    if (pid) {
        struct search search = {pid, NULL};
        EnumWindows(first_main_window, (LPARAM)&search);
        if (search.found) {
            ShowWindow(search.found, SW_RESTORE);
            BOOL front = SetForegroundWindow(search.found);
            _snwprintf(note, 128, L"raised window 0x%llx of pid %lu%ls", (unsigned long long)(ULONG_PTR)search.found,
                       pid, front ? L"" : L" (SetForegroundWindow refused)");
        } else {
            _snwprintf(note, 128, L"no window of pid %lu", pid);
        }
    }
    standin_record(L"powershell", argc - 1, argv + 1, note);
    return 0;
}
