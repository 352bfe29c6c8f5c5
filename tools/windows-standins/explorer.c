/* explorer: answers `explorer <folder or drive>` by recording it; no window is opened. */
#include "record.h"

int wmain(int argc, wchar_t **argv)
{
    standin_record(L"explorer", argc - 1, argv + 1, NULL);
    return 0;
}
