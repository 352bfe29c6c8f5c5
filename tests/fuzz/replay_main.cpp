// Feeds every file of a corpus folder to one fuzz target: what CI runs instead
// of fuzzing. A broken property aborts, as it does under the fuzzer.
#include "replay_targets.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdio>
#include <cstring>

// Exits with 0 when at least one input ran and no property broke, 1 for an unreadable file or no
// input at all, and 2 for missing arguments or an unknown target.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay <target> <corpus folder>...\n");
        return 2;
    }
    const ReplayTarget *target = nullptr;
    for (const ReplayTarget &t : replayTargets)
        if (std::strcmp(t.name, argv[1]) == 0)
            target = &t;
    if (!target) {
        std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
        return 2;
    }
    int count = 0;
    for (int i = 2; i < argc; ++i) {
        QStringList files;
        for (QDirIterator it(QString::fromLocal8Bit(argv[i]), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            files << it.next();
        // QDirIterator promises no order. Sorting makes runs over the same folder repeat the same
        // sequence, which matters when an abort has to be reproduced.
        files.sort();
        for (const QString &path : files) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            target->run(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
            ++count;
        }
    }
    // A mistyped or empty folder lists no files, and without this check it would pass as a
    // successful replay.
    if (count == 0) {
        std::fprintf(stderr, "no input in the corpus\n");
        return 1;
    }
    std::printf("%s: %d inputs replayed\n", argv[1], count);
    return 0;
}
