/* net: answers `net use` (list), `net use X: \\remote [/user:u password] /Y` (map) and
   `net use /delete X: /Y` (unmap) from a state file, net-use.txt in the state folder; Wine's
   net prints nothing for these. Nothing is really mounted. The password is never recorded. */
#include "record.h"

#include <wchar.h>

#define REMOTE_MAX 1024
struct mapping {
    wchar_t letter;
    wchar_t remote[REMOTE_MAX];
};
static struct mapping maps[26];
static int count;

static void fail(int code, const wchar_t *message)
{
    if (code)
        standin_print(STD_ERROR_HANDLE, L"System error %d has occurred.\r\n\r\n%ls\r\n\r\n", code, message);
    else
        standin_print(STD_ERROR_HANDLE, L"%ls\r\n\r\nMore help is available by typing NET HELPMSG 2250.\r\n\r\n", message);
}

/* Opened alone, so that calls running at once take turns. */
static HANDLE open_state(void)
{
    wchar_t path[MAX_PATH];
    if (!standin_state_path(L"net-use.txt", path, MAX_PATH))
        return INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 200; ++attempt) {
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION)
            return file;
        Sleep(25);
    }
    return INVALID_HANDLE_VALUE;
}

/* Lines "X: <remote>" in UTF-8. */
static void load(HANDLE file)
{
    static char bytes[26 * REMOTE_MAX * 3];
    static wchar_t text[26 * REMOTE_MAX];
    DWORD size = 0;
    ReadFile(file, bytes, sizeof bytes - 1, &size, NULL);
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes, (int)size, text, 26 * REMOTE_MAX - 1);
    text[n] = 0;
    for (wchar_t *line = wcstok(text, L"\r\n"); line && count < 26; line = wcstok(NULL, L"\r\n")) {
        if (wcslen(line) < 4 || line[1] != L':' || line[2] != L' ')
            continue;
        maps[count].letter = towupper(line[0]);
        lstrcpynW(maps[count].remote, line + 3, REMOTE_MAX);
        ++count;
    }
}

static void save(HANDLE file)
{
    static char bytes[26 * REMOTE_MAX * 3];
    int at = 0;
    for (int i = 0; i < count; ++i) {
        wchar_t line[REMOTE_MAX + 8];
        int n = _snwprintf(line, REMOTE_MAX + 8, L"%lc: %ls\n", maps[i].letter, maps[i].remote);
        at += WideCharToMultiByte(CP_UTF8, 0, line, n, bytes + at, (int)sizeof bytes - at, NULL, NULL);
    }
    DWORD written;
    SetFilePointer(file, 0, NULL, FILE_BEGIN);
    WriteFile(file, bytes, (DWORD)at, &written, NULL);
    SetEndOfFile(file);
}

static int find(wchar_t letter)
{
    for (int i = 0; i < count; ++i)
        if (maps[i].letter == letter)
            return i;
    return -1;
}

static void list(void)
{
    standin_print(STD_OUTPUT_HANDLE, L"New connections will be remembered.\r\n\r\n");
    if (!count) {
        standin_print(STD_OUTPUT_HANDLE, L"There are no entries in the list.\r\n\r\n");
        return;
    }
    standin_print(STD_OUTPUT_HANDLE, L"\r\nStatus       Local     Remote                    Network\r\n\r\n"
                                     L"-------------------------------------------------------------------------------\r\n");
    for (int i = 0; i < count; ++i) {
        wchar_t local[3] = {maps[i].letter, L':', 0};
        /* A remote wider than its column pushes the network name to the next line. */
        const wchar_t *gap = wcslen(maps[i].remote) > 25 ? L"\r\n                                                " : L" ";
        standin_print(STD_OUTPUT_HANDLE, L"%-12ls %-9ls %-25ls%lsMicrosoft Windows Network\r\n", L"OK", local, maps[i].remote, gap);
    }
    standin_print(STD_OUTPUT_HANDLE, L"The command completed successfully.\r\n\r\n");
}

static BOOL is_device(const wchar_t *arg)
{
    return wcslen(arg) == 2 && arg[1] == L':' && iswalpha(arg[0]);
}

int wmain(int argc, wchar_t **argv)
{
    const wchar_t *positional[3] = {NULL, NULL, NULL};
    int positionals = 0;
    BOOL remove = FALSE, has_device = FALSE;
    for (int i = 2; i < argc; ++i) {
        if (argv[i][0] == L'/') {
            remove |= standin_is(argv[i], L"/delete") || standin_is(argv[i], L"/d");
            continue;
        }
        if (positionals == 0)
            has_device = is_device(argv[i]) || standin_is(argv[i], L"*");
        /* The password follows the remote ([device] remote password), and /user: names it. */
        if (positionals == (has_device ? 2 : 1) || _wcsnicmp(argv[i - 1], L"/user:", 6) == 0)
            argv[i] = L"<password>";
        if (positionals < 3)
            positional[positionals++] = argv[i];
    }
    standin_record(L"net", argc - 1, argv + 1, NULL);
    if (argc < 2 || !standin_is(argv[1], L"use")) {
        standin_print(STD_ERROR_HANDLE, L"The syntax of this command is:\r\n\r\nNET USE\r\n\r\n");
        return 1;
    }
    HANDLE state = open_state();
    if (state == INVALID_HANDLE_VALUE) {
        fail(2, L"The system cannot find the path specified.");
        return 2;
    }
    load(state);
    int code = 0;
    const wchar_t *device = has_device ? positional[0] : NULL;
    const wchar_t *remote = has_device ? positional[1] : positional[0];
    wchar_t letter = device ? towupper(device[0]) : 0;
    if (remove) {
        int at = device ? find(letter) : -1;
        if (at < 0) {
            fail(0, L"The network connection could not be found.");
            code = 2;
        } else {
            maps[at] = maps[--count];
            save(state);
            standin_print(STD_OUTPUT_HANDLE, L"%lc: was deleted successfully.\r\n\r\n", letter);
        }
    } else if (!positionals) {
        list();
    } else if (remote && wcsncmp(remote, L"\\\\", 2) != 0) {
        fail(67, L"The network name cannot be found.");
        code = 2;
    } else if (device && !remote) {
        int at = find(letter);
        if (at < 0) {
            fail(0, L"The network connection could not be found.");
            code = 2;
        } else {
            standin_print(STD_OUTPUT_HANDLE, L"Local name        %lc:\r\nRemote name       %ls\r\nResource type     Disk\r\n"
                                             L"Status            OK\r\n\r\nThe command completed successfully.\r\n\r\n",
                          letter, maps[at].remote);
        }
    } else if (device && (letter == L'*' || find(letter) >= 0 || (GetLogicalDrives() & (1u << (letter - L'A'))))) {
        fail(85, L"The local device name is already in use.");
        code = 2;
    } else {
        if (device && count < 26) {
            maps[count].letter = letter;
            lstrcpynW(maps[count++].remote, remote, REMOTE_MAX);
            save(state);
        }
        standin_print(STD_OUTPUT_HANDLE, L"The command completed successfully.\r\n\r\n");
    }
    CloseHandle(state);
    return code;
}
