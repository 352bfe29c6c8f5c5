/* fsutil: answers `fsutil fsinfo drives` with the drives that exist plus the letters the
   net stand-in has mapped (Wine's fsutil knows only hardlink). */
#include "record.h"

int wmain(int argc, wchar_t **argv)
{
    standin_record(L"fsutil", argc - 1, argv + 1, NULL);
    if (argc != 3 || !standin_is(argv[1], L"fsinfo") || !standin_is(argv[2], L"drives")) {
        standin_print(STD_ERROR_HANDLE, L"Usage : fsutil fsinfo drives\r\n");
        return 1;
    }
    DWORD drives = GetLogicalDrives();
    wchar_t path[MAX_PATH];
    if (standin_state_path(L"net-use.txt", path, MAX_PATH)) {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        char text[65536];
        DWORD size = 0;
        if (file != INVALID_HANDLE_VALUE) {
            ReadFile(file, text, sizeof text, &size, NULL);
            CloseHandle(file);
        }
        /* Each line starts "X: ". */
        for (DWORD i = 0; i + 1 < size; ++i) {
            if ((i == 0 || text[i - 1] == '\n') && text[i + 1] == ':' && text[i] >= 'A' && text[i] <= 'Z')
                drives |= 1u << (text[i] - 'A');
        }
    }
    wchar_t line[3 + 26 * 4 + 16] = L"\r\nDrives: ";
    for (int i = 0; i < 26; ++i) {
        if (drives & (1u << i)) {
            wchar_t drive[5] = {(wchar_t)(L'A' + i), L':', L'\\', L' ', 0};
            wcscat(line, drive);
        }
    }
    standin_print(STD_OUTPUT_HANDLE, L"%ls\r\n", line);
    return 0;
}
