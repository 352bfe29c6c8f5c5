/* reg: answers `reg query <key> [/v name | /ve] [/s] [/f pattern [/k] [/d] [/e] [/c]]`,
   `reg add <key> [/v name | /ve] [/t type] [/s sep] [/d data] [/f]` and
   `reg delete <key> [/v name | /ve | /va] [/f]` through the registry API. Wine 8's reg has
   no /f search; and where this stands in for it, Wine's own cannot be called on. */
#include "record.h"

#include <wchar.h>

/* Reads, writes and deletes registry keys and values for one command line. wmain turns the
   switches into a single options struct, splits the key into a root and a subkey, and hands over
   to add, delete or query. query either reads one value directly or lets walk list or search the
   key, level by level under /s. The static buffers are shared by these steps: path holds the full
   name of the key being printed, data the raw bytes of a value and text its readable form, so each
   result must be used before the next call overwrites it. The return values become the exit code,
   0 or 1. */
static const struct {
    const wchar_t *shortName, *longName;
    HKEY key;
} roots[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {L"HKU", L"HKEY_USERS", HKEY_USERS},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};
static const struct {
    const wchar_t *name;
    DWORD type;
} types[] = {
    {L"REG_SZ", REG_SZ},       {L"REG_EXPAND_SZ", REG_EXPAND_SZ}, {L"REG_MULTI_SZ", REG_MULTI_SZ},
    {L"REG_DWORD", REG_DWORD}, {L"REG_QWORD", REG_QWORD},         {L"REG_BINARY", REG_BINARY},
    {L"REG_NONE", REG_NONE},
};

/* The strings point into argv and stay NULL when their switch is absent. A non-NULL pattern turns
   a query into a search. view is OR-ed into the access rights wherever a key is opened or created,
   so that one command stays in one registry view. */
struct options {
    const wchar_t *value, *type, *data, *separator, *pattern;
    BOOL defaultValue, allValues, recurse, keysOnly, dataOnly, exact, caseSensitive;
    REGSAM view;
};

/* As statics these cost walk no stack at each level, but deeper levels overwrite them. name and
   sub hold the longest names the registry permits, 16383 and 255 characters, plus the terminator. */
static wchar_t path[32768], text[65536], name[16384], sub[256];
static BYTE data[131072];

/* Returns the exit code 1, so that a caller can report and leave in one statement. */
static int fail(const wchar_t *message)
{
    standin_print(STD_ERROR_HANDLE, L"ERROR: %ls\r\n", message);
    return 1;
}

/* A type number outside the table is shown as REG_NONE. */
static const wchar_t *type_name(DWORD type)
{
    for (size_t i = 0; i < ARRAYSIZE(types); ++i)
        if (types[i].type == type)
            return types[i].name;
    return L"REG_NONE";
}

/* Renders a value into the shared text buffer and returns that buffer, so the result lasts only
   until the next call. cap is one less than the buffer, which keeps a place for the final null. */
static const wchar_t *show(DWORD type, const BYTE *bytes, DWORD size)
{
    size_t cap = ARRAYSIZE(text) - 1, n = 0;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        const wchar_t *chars = (const wchar_t *)bytes;
        size_t count = size / sizeof(wchar_t);
        /* Drops the terminators at the end, so that only nulls between items are left to show: the
           REG_MULTI_SZ items a and b are printed as a\0b, with the null written out as a backslash
           and a zero. */
        while (count && !chars[count - 1])
            --count;
        for (size_t i = 0; i < count && n + 2 < cap; ++i) {
            if (chars[i])
                text[n++] = chars[i];
            else
                n += swprintf(text + n, cap - n, L"\\0");
        }
    } else if (type == REG_DWORD && size >= 4) {
        /* The size test before the read matters: a REG_DWORD stored with fewer than 4 bytes drops
           to the hex dump below instead of being read past its end. */
        n = swprintf(text, cap, L"0x%lx", *(const DWORD *)bytes);
    } else if (type == REG_QWORD && size >= 8) {
        n = swprintf(text, cap, L"0x%llx", *(const unsigned long long *)bytes);
    } else {
        /* Two digits a byte without separators, so the bytes 0A FF become 0AFF. The bound leaves
           room for both digits and a null. */
        for (DWORD i = 0; i < size && n + 3 < cap; ++i)
            n += swprintf(text + n, cap - n, L"%02X", bytes[i]);
    }
    text[n] = 0;
    return text;
}

/* Needs a pattern that is not NULL. A lone * matches everything, even the empty name of a default
   value; within a longer pattern it is an ordinary character. */
static BOOL matches(const wchar_t *candidate, const struct options *o)
{
    if (!wcscmp(o->pattern, L"*"))
        return TRUE;
    if (o->exact)
        return CompareStringOrdinal(candidate, -1, o->pattern, -1, !o->caseSensitive) == CSTR_EQUAL;
    /* Without /e the pattern may stand anywhere: run is found in PreRun at the fourth character,
       once the windows Pre, reR and eRu have failed. min shortens the window near the end of the
       candidate so that it does not reach past the terminator. */
    int n = (int)wcslen(o->pattern);
    for (const wchar_t *at = candidate; *at; ++at)
        if (CompareStringOrdinal(at, min(n, (int)wcslen(at)), o->pattern, n, !o->caseSensitive) == CSTR_EQUAL)
            return TRUE;
    return FALSE;
}

/* Lists a key (or, with a pattern, what in it matches) and goes down with /s; the count of matches. */
static int walk(HKEY key, const struct options *o)
{
    int found = 0;
    /* In a search the key's path is printed only ahead of its first matching value, so keys
       without a match leave no empty heading. */
    BOOL header = FALSE;
    if (!o->pattern) {
        standin_print(STD_OUTPUT_HANDLE, L"\r\n%ls\r\n", path);
        header = TRUE;
    }
    for (DWORD i = 0;; ++i) {
        /* Both sizes go in as capacities and come back as actual lengths, so they must be set
           again for each value. */
        DWORD nameSize = ARRAYSIZE(name), size = sizeof data, type;
        LONG r = RegEnumValueW(key, i, name, &nameSize, NULL, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            continue;
        const wchar_t *shown = show(type, data, size);
        if (o->pattern) {
            /* /k rules out values altogether and /d rules out their names. Data is compared for
               the string types only, in the form show gives it, so a REG_DWORD can be found by its
               name but not by its number. */
            BOOL byName = !o->keysOnly && !o->dataOnly && matches(name, o);
            BOOL byData = !o->keysOnly && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && matches(shown, o);
            if (!byName && !byData)
                continue;
            ++found;
        }
        if (!header)
            standin_print(STD_OUTPUT_HANDLE, L"\r\n%ls\r\n", path);
        header = TRUE;
        standin_print(STD_OUTPUT_HANDLE, L"    %ls    %ls    %ls\r\n", *name ? name : L"(Default)", type_name(type), shown);
    }
    if (!o->pattern && !o->recurse)
        standin_print(STD_OUTPUT_HANDLE, L"\r\n");
    /* Remembers where this key's own path ends. Each subkey is appended at that point and cut off
       again at the end of the pass, so path is unchanged when the caller goes on. */
    size_t length = wcslen(path);
    for (DWORD i = 0;; ++i) {
        DWORD subSize = ARRAYSIZE(sub);
        LONG r = RegEnumKeyExW(key, i, sub, &subSize, NULL, NULL, NULL, NULL);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        /* The 2 stands for the backslash and the terminator, as subSize does not count the null. A
           subkey whose path would not fit is passed over. */
        if (r != ERROR_SUCCESS || length + subSize + 2 >= ARRAYSIZE(path))
            continue;
        swprintf(path + length, ARRAYSIZE(path) - length, L"\\%ls", sub);
        if (o->pattern && !o->dataOnly && matches(sub, o)) {
            standin_print(STD_OUTPUT_HANDLE, L"\r\n%ls\r\n", path);
            ++found;
        } else if (!o->pattern && !o->recurse) {
            standin_print(STD_OUTPUT_HANDLE, L"%ls\r\n", path);
        }
        HKEY child;
        /* The nested walk overwrites sub and name, so neither may be read after this call. A child
           that cannot be opened is left out and does not stop the listing. */
        if (o->recurse && RegOpenKeyExW(key, sub, 0, KEY_READ | o->view, &child) == ERROR_SUCCESS) {
            found += walk(child, o);
            RegCloseKey(child);
        }
        path[length] = 0;
    }
    return found;
}

static int query(HKEY key, const struct options *o)
{
    /* A value asked for by name is read directly, without walk. The registry takes a NULL name as
       the default value. */
    if (o->value || o->defaultValue) {
        DWORD size = sizeof data, type;
        if (RegQueryValueExW(key, o->defaultValue ? NULL : o->value, NULL, &type, data, &size) != ERROR_SUCCESS)
            return fail(L"The system was unable to find the specified registry key or value.");
        standin_print(STD_OUTPUT_HANDLE, L"\r\n%ls\r\n    %ls    %ls    %ls\r\n\r\n", path, o->defaultValue ? L"(Default)" : o->value,
                      type_name(type), show(type, data, size));
        return 0;
    }
    int found = walk(key, o);
    if (!o->pattern)
        return 0;
    standin_print(STD_OUTPUT_HANDLE, L"%lsEnd of search: %d match(es) found.\r\n", found ? L"\r\n" : L"", found);
    /* A search without a match exits with 1, while a plain listing returns 0 even for an empty
       key. */
    return found ? 0 : 1;
}

/* The value's bytes from its /d text; 0 when the text does not fit the type. */
static DWORD encode(DWORD type, const struct options *o)
{
    /* A missing /d counts as empty text: 0 for the numeric types, no bytes for REG_BINARY and just
       the terminator for REG_SZ. */
    const wchar_t *d = o->data ? o->data : L"";
    wchar_t *end;
    if (type == REG_DWORD || type == REG_QWORD) {
        /* Base 0 lets the prefix choose: 16 and 0x10 both give 16, while 010 is octal and gives 8.
           Text left over after the number, as in 12z, is refused, and so is 4294967296 for a
           REG_DWORD. */
        unsigned long long number = wcstoull(d, &end, 0);
        if (*end || (type == REG_DWORD && number > 0xffffffffull))
            return 0;
        /* Copying the first 4 bytes of the 8-byte number gives the DWORD because Windows is
           little-endian. */
        memcpy(data, &number, type == REG_DWORD ? 4 : 8);
        return type == REG_DWORD ? 4 : 8;
    }
    if (type == REG_BINARY || type == REG_NONE) {
        DWORD n = 0;
        /* Two digits make one byte, so 0AFF stores 0A and FF. Each pair is copied out with its own
           terminator to keep wcstoul from reading on into the next digits. */
        for (; d[0] && d[1] && n < sizeof data; d += 2) {
            wchar_t pair[3] = {d[0], d[1], 0};
            data[n++] = (BYTE)wcstoul(pair, &end, 16);
            if (*end)
                return 0;
        }
        return *d ? 0 : n;
    }
    /* Strings; for REG_MULTI_SZ the separator (default \0) splits the items. */
    size_t count = min(wcslen(d), sizeof data / sizeof(wchar_t) - 2);
    wchar_t *out = (wchar_t *)data;
    wmemcpy(out, d, count);
    /* The limit on count leaves room for both nulls. The plain string types include only the first
       in their size; REG_MULTI_SZ needs the second to close its list. */
    out[count] = out[count + 1] = 0;
    if (type == REG_MULTI_SZ) {
        const wchar_t *separator = o->separator ? o->separator : L"\\0";
        size_t n = wcslen(separator), w = 0;
        /* Splits in place: r reads and w writes, and w cannot overtake r because a separator of
           one or more characters shrinks to one null. With the default separator a\0b becomes a,
           null, b, so w ends at 3 and the size is (3 + 2) * 2 = 10 bytes. An empty separator
           splits nothing. */
        for (size_t r = 0; r < count;) {
            if (n && !wcsncmp(out + r, separator, n)) {
                out[w++] = 0;
                r += n;
            } else {
                out[w++] = out[r++];
            }
        }
        out[w] = out[w + 1] = 0;
        return (DWORD)((w + 2) * sizeof(wchar_t));
    }
    return (DWORD)((count + 1) * sizeof(wchar_t));
}

static int add(HKEY root, const wchar_t *subkey, const struct options *o)
{
    DWORD type = REG_SZ;
    if (o->type) {
        size_t i = 0;
        while (i < ARRAYSIZE(types) && !standin_is(types[i].name, o->type))
            ++i;
        if (i == ARRAYSIZE(types))
            return fail(L"Invalid key type.");
        type = types[i].type;
    }
    HKEY key;
    /* Opens the key if it exists already and creates it otherwise, so adding to an existing key is
       no error. */
    if (RegCreateKeyExW(root, subkey, 0, NULL, 0, KEY_WRITE | o->view, NULL, &key, NULL) != ERROR_SUCCESS)
        return fail(L"Access is denied.");
    LONG r = ERROR_SUCCESS;
    /* With none of these switches only the key itself is made. /d alone leaves the name NULL,
       which writes the default value. */
    if (o->value || o->defaultValue || o->data) {
        DWORD size = encode(type, o);
        if (!size && type != REG_BINARY && type != REG_NONE) {
            RegCloseKey(key);
            return fail(L"Invalid syntax.");
        }
        r = RegSetValueExW(key, o->defaultValue ? NULL : o->value, 0, type, data, size);
    }
    RegCloseKey(key);
    if (r != ERROR_SUCCESS)
        return fail(L"Access is denied.");
    standin_print(STD_OUTPUT_HANDLE, L"The operation completed successfully.\r\n");
    return 0;
}

static int delete(HKEY root, const wchar_t *subkey, const struct options *o)
{
    LONG r;
    if (o->value || o->defaultValue || o->allValues) {
        HKEY key;
        r = RegOpenKeyExW(root, subkey, 0, KEY_READ | KEY_SET_VALUE | o->view, &key);
        if (r == ERROR_SUCCESS) {
            if (o->allValues) {
                DWORD nameSize = ARRAYSIZE(name);
                /* Takes index 0 every time, because deleting a value moves the later ones down and
                   a rising index would skip some. nameSize is reset since each call replaces it
                   with the length found. */
                while (RegEnumValueW(key, 0, name, &nameSize, NULL, NULL, NULL, NULL) == ERROR_SUCCESS &&
                       RegDeleteValueW(key, name) == ERROR_SUCCESS)
                    nameSize = ARRAYSIZE(name);
            } else {
                r = RegDeleteValueW(key, o->defaultValue ? NULL : o->value);
            }
            RegCloseKey(key);
        }
    } else if (!*subkey) {
        /* Without a subkey, as in reg delete HKCU, the deletion would be aimed at the whole root. */
        return fail(L"Invalid key name.");
    } else {
        r = RegDeleteTreeW(root, subkey);
        if (r == ERROR_SUCCESS)
            r = RegDeleteKeyExW(root, subkey, o->view, 0);
        /* RegDeleteTreeW can already have removed the key itself, in which case the second
           deletion finds nothing. Not found therefore counts as done, and the open below has the
           last word. */
        if (r == ERROR_FILE_NOT_FOUND)
            r = ERROR_SUCCESS;
        HKEY gone;
        /* A key that can still be opened overrides whatever the earlier calls returned. */
        if (RegOpenKeyExW(root, subkey, 0, KEY_READ | o->view, &gone) == ERROR_SUCCESS) {
            RegCloseKey(gone);
            r = ERROR_ACCESS_DENIED;
        }
    }
    if (r != ERROR_SUCCESS)
        return fail(L"The system was unable to find the specified registry key or value.");
    standin_print(STD_OUTPUT_HANDLE, L"The operation completed successfully.\r\n");
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    /* Recorded before the arguments are checked, so refused calls are logged too. */
    standin_record(L"reg", argc - 1, argv + 1, NULL);
    if (argc < 3)
        return fail(L"Invalid syntax.\r\nType \"REG /?\" for usage.");
    const wchar_t *op = argv[1];
    BOOL isQuery = standin_is(op, L"query"), isAdd = standin_is(op, L"add"), isDelete = standin_is(op, L"delete");
    if (!isQuery && !isAdd && !isDelete)
        return fail(L"Invalid syntax.\r\nType \"REG /?\" for usage.");

    /* The fields not named start as NULL or FALSE. The 64-bit view is the default whatever the
       program's own bitness, until /reg:32 replaces it. */
    struct options o = {.view = KEY_WOW64_64KEY};
    /* Several switches depend on the operation: /s is the separator for add but recursion for
       query, /d is data or a search limit, and /f takes a pattern only for query. A switch that
       lacks its operand falls through to the syntax error. */
    for (int i = 3; i < argc; ++i) {
        const wchar_t *a = argv[i];
        BOOL more = i + 1 < argc;
        /* A query takes the next argument as a name only if it does not begin with a slash, so in
           /v /f x the /f is still read as a switch. add and delete accept any name there. */
        if (standin_is(a, L"/v") && more && (isAdd || isDelete || argv[i + 1][0] != L'/'))
            o.value = argv[++i];
        else if (standin_is(a, L"/v") && isQuery)
            ; /* with /f: value names are searched anyway */
        else if (standin_is(a, L"/ve"))
            o.defaultValue = TRUE;
        else if (standin_is(a, L"/va") && isDelete)
            o.allValues = TRUE;
        else if (standin_is(a, L"/t") && more)
            o.type = argv[++i];
        else if (standin_is(a, L"/s") && isAdd && more)
            o.separator = argv[++i];
        else if (standin_is(a, L"/se") && isQuery && more)
            o.separator = argv[++i];
        else if (standin_is(a, L"/s") && isQuery)
            o.recurse = TRUE;
        else if (standin_is(a, L"/d") && isAdd && more)
            o.data = argv[++i];
        else if (standin_is(a, L"/f") && isQuery && more)
            o.pattern = argv[++i];
        else if (standin_is(a, L"/f") && !isQuery)
            ; /* no prompt is ever asked */
        else if (isQuery && (standin_is(a, L"/k") || standin_is(a, L"/d") || standin_is(a, L"/e") || standin_is(a, L"/c") || standin_is(a, L"/z")))
            o.keysOnly |= standin_is(a, L"/k"), o.dataOnly |= standin_is(a, L"/d"), o.exact |= standin_is(a, L"/e"),
                o.caseSensitive |= standin_is(a, L"/c");
        else if (standin_is(a, L"/reg:32") || standin_is(a, L"/reg:64"))
            o.view = standin_is(a, L"/reg:32") ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        else
            return fail(L"Invalid syntax.\r\nType \"REG /?\" for usage.");
    }

    /* "HKLM\Some\Key": the root by either spelling, the rest as the subkey. */
    wchar_t keyName[4096];
    lstrcpynW(keyName, argv[2], ARRAYSIZE(keyName));
    size_t length = wcslen(keyName);
    while (length && keyName[length - 1] == L'\\')
        keyName[--length] = 0;
    /* Cuts the name in two at the first backslash. Without one, subkey points at the terminator
       and is thus empty rather than NULL, which delete relies on when it tests *subkey. */
    wchar_t *subkey = wcschr(keyName, L'\\');
    if (subkey)
        *subkey++ = 0;
    else
        subkey = keyName + length;
    size_t r = 0;
    while (r < ARRAYSIZE(roots) && !standin_is(keyName, roots[r].shortName) && !standin_is(keyName, roots[r].longName))
        ++r;
    if (r == ARRAYSIZE(roots))
        return fail(L"Invalid key name.\r\nType \"REG /?\" for usage.");
    /* The printed path uses the long root name whichever spelling was given: HKCU\Software becomes
       HKEY_CURRENT_USER\Software. walk extends this same buffer. */
    swprintf(path, ARRAYSIZE(path), *subkey ? L"%ls\\%ls" : L"%ls", roots[r].longName, subkey);

    if (isAdd)
        return add(roots[r].key, subkey, &o);
    if (isDelete)
        return delete(roots[r].key, subkey, &o);
    HKEY key;
    if (RegOpenKeyExW(roots[r].key, subkey, 0, KEY_READ | o.view, &key) != ERROR_SUCCESS)
        return fail(L"The system was unable to find the specified registry key or value.");
    int code = query(key, &o);
    RegCloseKey(key);
    return code;
}
