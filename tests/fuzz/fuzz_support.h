#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// What every target needs before its first input: a core application (some
// readers use Qt's event-free services) and a logger that keeps nothing.
void fuzzSetUp();

// The input split at each 0x00 byte, for targets that take several fields.
QList<QByteArray> fuzzFields(const uint8_t *data, size_t size, int count);

// A folder of this process for targets that read files.
QString fuzzScratchFolder();

// Aborts with the message: the fuzzer keeps the input that got here.
[[noreturn]] void fuzzFail(const QString &message);
#define FUZZ_CHECK(condition, message)                                                                              \
    do {                                                                                                             \
        if (!(condition))                                                                                            \
            fuzzFail(QStringLiteral("%1: %2").arg(QLatin1String(#condition), message));                             \
    } while (false)
