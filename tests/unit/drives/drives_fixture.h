#pragma once

#include "fixtures/test_support.h"
#include "globals.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <memory>
#include "fixtures/test_namespaces.h"

// Test globals on a chosen platform, with fake system commands first on PATH.
template <typename PlatformT>
struct DrivesFixture {
    FakeProgramDir bin;
    TestGlobals globals{TestGlobals::Options{true, std::make_unique<PlatformT>()}};

    // Leaves only the fake programs on PATH (so that real ones, such as this
    // machine's sshfs, are "not installed"), plus the few tools the fakes use.
    void isolatePath()
    {
        for (const char *tool : {"cat", "sleep", "cut"})
            QFile::link(QStandardPaths::findExecutable(QLatin1String(tool)), QDir(bin.path()).filePath(QLatin1String(tool)));
        qputenv("PATH", QFile::encodeName(bin.path()));
    }
};

// The characters a command interpreter would act on, blanks and a leading slash.
inline const QStringList &awkwardTexts()
{
    static const QStringList texts{
        QStringLiteral("a&b"), QStringLiteral("a|b"), QStringLiteral("a^b"), QStringLiteral("%PATH%"), QStringLiteral("!x!"),
        QStringLiteral("say \"hi\""), QStringLiteral("<in >out"), QStringLiteral("two words"), QStringLiteral("/Y"),
        QStringLiteral("/delete & calc.exe"),
    };
    return texts;
}
