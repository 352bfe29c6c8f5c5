/* tasklist: answers `tasklist /FI "PID eq <pid>"` (Wine's prints nothing), and lists all
   processes without a filter. */
#include "record.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <wchar.h>

/* Prints a table of running processes with their session and memory use. With /FI, wmain reads a
   PID from the filter and shows that process alone; otherwise it goes through a snapshot of the
   system. Both ways use describe, which opens a process, collects its details and formats a row in
   the caller's buffer. The heading is printed separately, because a filter that finds nothing must
   give only the INFO line. */
static void print_header(void)
{
    standin_print(STD_OUTPUT_HANDLE, L"\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
                                     L"========================= ======== ================ =========== ============\r\n");
}

/* One table row; FALSE when the process does not run. */
static BOOL describe(DWORD pid, const wchar_t *fallback_name, wchar_t *row, size_t size)
{
    /* Reading the memory counters is documented to need PROCESS_VM_READ. If that is refused, the
       lesser right still yields the name and exit code, and memory keeps its zeros if the counters
       cannot be read. */
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process)
        process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return FALSE;
    DWORD code = 0;
    /* An ended process can still be opened while a handle to it remains, so opening it does not
       prove that it runs. */
    BOOL running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    wchar_t path[MAX_PATH] = L"";
    DWORD length = MAX_PATH;
    const wchar_t *name = fallback_name ? fallback_name : L"";
    if (QueryFullProcessImageNameW(process, 0, path, &length)) {
        const wchar_t *slash = wcsrchr(path, L'\\');
        name = slash ? slash + 1 : path;
    }
    PROCESS_MEMORY_COUNTERS memory = {0};
    GetProcessMemoryInfo(process, &memory, sizeof memory);
    CloseHandle(process);
    if (!running)
        return FALSE;
    DWORD session = 0;
    ProcessIdToSessionId(pid, &session);
    /* "45,000 K": thousands separated by commas. */
    wchar_t digits[32], usage[40];
    int n = _snwprintf(digits, 32, L"%llu", (unsigned long long)(memory.WorkingSetSize / 1024));
    wchar_t *at = usage;
    /* A comma goes in wherever the digits left are a multiple of three: for 45000, n is 5 and i =
       2 leaves 3, giving 45,000. Testing i first prevents a leading comma in 450. */
    for (int i = 0; i < n; ++i) {
        if (i && (n - i) % 3 == 0)
            *at++ = L',';
        *at++ = digits[i];
    }
    wcscpy(at, L" K");
    /* Names are cut at 25 characters to keep the columns under their headings. */
    _snwprintf(row, size, L"%-25.25ls %8lu %-16ls %11lu %12ls\r\n", name, pid, session ? L"Console" : L"Services",
               session, usage);
    return TRUE;
}

int wmain(int argc, wchar_t **argv)
{
    standin_record(L"tasklist", argc - 1, argv + 1, NULL);
    const wchar_t *filter = NULL;
    for (int i = 1; i < argc; ++i) {
        if (standin_is(argv[i], L"/FI") && i + 1 < argc)
            filter = argv[++i];
    }
    wchar_t row[512];
    if (filter) {
        DWORD pid;
        wchar_t rest;
        /* The starred sets match the words PID and eq in either case without storing them, so a
           good filter stores just the number and returns 1. %lc catches anything after it: PID eq
           12x returns 2 and is refused. */
        if (swscanf(filter, L" %*[Pp]%*[Ii]%*[Dd] %*[Ee]%*[Qq] %lu %lc", &pid, &rest) != 1) {
            standin_print(STD_ERROR_HANDLE, L"ERROR: The search filter cannot be recognized.\r\n");
            return 1;
        }
        if (!describe(pid, NULL, row, 512)) {
            standin_print(STD_OUTPUT_HANDLE, L"INFO: No tasks are running which match the specified criteria.\r\n");
            /* No match is not an error, so a caller must read the output to tell the cases apart. */
            return 0;
        }
        print_header();
        standin_print(STD_OUTPUT_HANDLE, L"%ls", row);
        return 0;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {.dwSize = sizeof entry};
    print_header();
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        /* A process may end between the snapshot and this call; it then gets no row. */
        if (describe(entry.th32ProcessID, entry.szExeFile, row, 512))
            standin_print(STD_OUTPUT_HANDLE, L"%ls", row);
    }
    CloseHandle(snapshot);
    return 0;
}
