/* Shared by the stand-ins: the call record, console-style output and the state folder. */
#ifndef STANDIN_RECORD_H
#define STANDIN_RECORD_H

#include <windows.h>

/* Appends "<program> <args...>[  # note]" as one line to %VARNOK_STANDIN_LOG%, if set. */
void standin_record(const wchar_t *program, int argc, wchar_t **argv, const wchar_t *note);
/* Writes to STD_OUTPUT_HANDLE or STD_ERROR_HANDLE as a console program does. */
void standin_print(DWORD which, const wchar_t *format, ...);
/* The full path of `name` in the state folder; FALSE when none can be had. */
BOOL standin_state_path(const wchar_t *name, wchar_t *out, DWORD size);
/* Case-insensitive equality. */
BOOL standin_is(const wchar_t *a, const wchar_t *b);

#endif
