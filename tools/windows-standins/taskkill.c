/* taskkill: answers `taskkill [/F] (/IM <image> | /PID <pid>)... [/T]`; Wine 8's rejects /T. */
#include "record.h"

#include <tlhelp32.h>
#include <wchar.h>

/* Ends processes chosen by image name or PID. wmain copies one snapshot of the process list into a
   static table, then looks up each /IM or /PID operand there and passes every match to end_tree.
   That marks the entry, goes through the children first under /T, and leaves the ending itself to
   end_process. Failures are added up on the way back: the exit code is 0 without any, 128 with
   some and 1 when no target was given. */
#define MAX_PROCESSES 4096
static PROCESSENTRY32W all[MAX_PROCESSES];
/* Runs parallel to all: ended[i] belongs to all[i], and only the first count entries are in use. */
static BOOL ended[MAX_PROCESSES];
static int count;

/* Travels through EnumWindows as its LPARAM; asked counts the windows to which WM_CLOSE could be
   posted. */
struct closing {
    DWORD pid;
    int asked;
};

static BOOL CALLBACK close_window(HWND window, LPARAM data)
{
    struct closing *closing = (struct closing *)data;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    /* Only windows without an owner are asked, which leaves out dialogs belonging to another
       window. */
    if (owner == closing->pid && !GetWindow(window, GW_OWNER))
        closing->asked += PostMessageW(window, WM_CLOSE, 0, 0) != 0;
    return TRUE;
}

/* Forcibly, or (as the real one does without /F) by asking its windows to close. */
static BOOL end_process(DWORD pid, BOOL force)
{
    if (!force) {
        struct closing closing = {pid, 0};
        EnumWindows(close_window, (LPARAM)&closing);
        /* Success means that at least one window was asked, not that the process has gone. A
           process without such a window fails here. */
        return closing.asked > 0;
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    BOOL done = process && TerminateProcess(process, 1);
    if (process)
        CloseHandle(process);
    return done;
}

/* Children first, so that a tree goes whole. */
static int end_tree(DWORD pid, DWORD parent, const wchar_t *name, BOOL force, BOOL tree, int depth)
{
    int failures = 0;
    /* A process that is both named and in an earlier tree goes once. */
    for (int i = 0; i < count; ++i) {
        /* The mark is set before the children are visited, so parent PIDs that form a loop cannot
           recurse forever. It also stays after a failure, so a second mention neither retries nor
           counts the process again. */
        if (all[i].th32ProcessID == pid) {
            if (ended[i])
                return 0;
            ended[i] = TRUE;
        }
    }
    if (tree && depth < 64) {
        for (int i = 0; i < count; ++i)
            if (all[i].th32ParentProcessID == pid && all[i].th32ProcessID != pid)
                failures += end_tree(all[i].th32ProcessID, pid, all[i].szExeFile, force, tree, depth + 1);
    }
    /* Reached even if a child could not be ended; its failure is only added to the count. */
    if (!end_process(pid, force)) {
        standin_print(STD_ERROR_HANDLE, L"ERROR: The process with PID %lu could not be terminated.\r\nReason: %ls\r\n", pid,
                      force ? L"Access is denied." : L"This process can only be terminated forcefully (with /F option).");
        return failures + 1;
    }
    if (tree)
        standin_print(STD_OUTPUT_HANDLE, L"SUCCESS: The process with PID %lu (child process of PID %lu) has been terminated.\r\n",
                      pid, parent);
    else if (force)
        standin_print(STD_OUTPUT_HANDLE, L"SUCCESS: The process \"%ls\" with PID %lu has been terminated.\r\n", name, pid);
    else
        standin_print(STD_OUTPUT_HANDLE, L"SUCCESS: Sent termination signal to the process \"%ls\" with PID %lu.\r\n", name, pid);
    return failures;
}

int wmain(int argc, wchar_t **argv)
{
    standin_record(L"taskkill", argc - 1, argv + 1, NULL);
    BOOL force = FALSE, tree = FALSE;
    for (int i = 1; i < argc; ++i) {
        /* Switches are gathered in a pass of their own, so /F and /T also work when they follow
           the targets. */
        force |= standin_is(argv[i], L"/F");
        tree |= standin_is(argv[i], L"/T");
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    /* Process32FirstW fails unless dwSize is set beforehand. */
    PROCESSENTRY32W entry = {.dwSize = sizeof entry};
    for (BOOL more = Process32FirstW(snapshot, &entry); more && count < MAX_PROCESSES; more = Process32NextW(snapshot, &entry))
        all[count++] = entry;
    CloseHandle(snapshot);

    int failures = 0, targets = 0;
    DWORD self = GetCurrentProcessId();
    for (int i = 1; i + 1 < argc; ++i) {
        BOOL by_image = standin_is(argv[i], L"/IM"), by_pid = standin_is(argv[i], L"/PID");
        if (!by_image && !by_pid)
            continue;
        const wchar_t *wanted = argv[++i];
        ++targets;
        BOOL found = FALSE;
        for (int j = 0; j < count; ++j) {
            BOOL match = by_image ? standin_is(all[j].szExeFile, wanted) : all[j].th32ProcessID == wcstoul(wanted, NULL, 10);
            /* Passes over this program's own entry, so naming its image does not end it before the
               other matches. */
            if (!match || all[j].th32ProcessID == self)
                continue;
            /* Set even if an earlier target's tree already took the process, so that it is not
               reported as missing. */
            found = TRUE;
            failures += end_tree(all[j].th32ProcessID, all[j].th32ParentProcessID, all[j].szExeFile, force, tree, 0);
        }
        if (!found) {
            standin_print(STD_ERROR_HANDLE, L"ERROR: The process \"%ls\" not found.\r\n", wanted);
            ++failures;
        }
    }
    if (!targets) {
        standin_print(STD_ERROR_HANDLE, L"ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n"
                                        L"Type \"TASKKILL /?\" for usage.\r\n");
        return 1;
    }
    return failures ? 128 : 0;
}
