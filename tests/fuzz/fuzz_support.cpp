/*
 * Shared groundwork for the fuzz targets: process setup, cutting an input into fields, a scratch
 * folder and the abort that reports a broken property. A target calls fuzzSetUp at the start of
 * each input, and a static flag lets the work happen once.
 */
#include "fuzz_support.h"

#include "globals.h"
#include "utilities/auto_logger_filter.h"
#include "utilities/auto_logger_printer.h"
#include "utilities/logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace varnok;

void fuzzSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static.
    static int argc = 1;
    static char name[] = "varnok-fuzz";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    if (!logger.isSet())
        logger.set(std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{}, nullptr));
}

QList<QByteArray> fuzzFields(const uint8_t *data, size_t size, int count)
{
    const QByteArray all(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> fields;
    qsizetype from = 0;
    // The last field keeps any further separators: it is the free-form one.
    while (fields.size() < count - 1) {
        const qsizetype at = all.indexOf('\0', from);
        if (at < 0)
            break;
        fields.append(all.mid(from, at - from));
        from = at + 1;
    }
    fields.append(all.mid(from));
    // Callers index fields up to count - 1 without a check: with count 4, the bytes a, 0x00, b
    // give "a", "b" and two empty fields.
    while (fields.size() < count)
        fields.append(QByteArray());
    return fields;
}

QString fuzzScratchFolder()
{
    // Removed when the process exits normally; the abort in fuzzFail skips static destructors and
    // leaves the folder on disk.
    static QTemporaryDir dir;
    return dir.path();
}

void fuzzFail(const QString &message)
{
    std::fprintf(stderr, "fuzz property broken: %s\n", message.toLocal8Bit().constData());
    std::abort();
}
