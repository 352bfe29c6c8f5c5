#include "utilities/runs_code.h"

#include <QFile>
#include <QSet>

namespace varnok {

namespace {

// The types Windows runs, or hands to a host that runs them, when opened:
// its executable types and the ones the attachment checks treat as dangerous.
const QSet<QString> &windowsCodeTypes()
{
    static const QSet<QString> types{
        QStringLiteral("exe"), QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("com"),
        QStringLiteral("scr"), QStringLiteral("msi"), QStringLiteral("msp"), QStringLiteral("mst"),
        QStringLiteral("ps1"), QStringLiteral("ps1xml"), QStringLiteral("ps2"), QStringLiteral("ps2xml"),
        QStringLiteral("psc1"), QStringLiteral("psc2"), QStringLiteral("psm1"), QStringLiteral("psd1"),
        QStringLiteral("vbs"), QStringLiteral("vbe"), QStringLiteral("vb"), QStringLiteral("js"), QStringLiteral("jse"),
        QStringLiteral("wsf"), QStringLiteral("wsh"), QStringLiteral("ws"), QStringLiteral("wsc"),
        QStringLiteral("hta"), QStringLiteral("lnk"), QStringLiteral("url"), QStringLiteral("website"),
        QStringLiteral("reg"), QStringLiteral("pif"), QStringLiteral("cpl"), QStringLiteral("msc"),
        QStringLiteral("jar"), QStringLiteral("appref-ms"), QStringLiteral("application"), QStringLiteral("gadget"),
        QStringLiteral("inf"), QStringLiteral("ins"), QStringLiteral("isp"), QStringLiteral("scf"),
        QStringLiteral("chm"), QStringLiteral("hlp"), QStringLiteral("sct"), QStringLiteral("shb"),
        QStringLiteral("shs"), QStringLiteral("xbap"), QStringLiteral("msh"), QStringLiteral("msh1"),
        QStringLiteral("msh2"), QStringLiteral("mshxml"), QStringLiteral("msh1xml"), QStringLiteral("msh2xml"),
        QStringLiteral("ade"), QStringLiteral("adp"), QStringLiteral("bas"), QStringLiteral("crt"),
        QStringLiteral("mde"), QStringLiteral("settingcontent-ms"), QStringLiteral("library-ms"),
        QStringLiteral("search-ms"), QStringLiteral("searchconnector-ms"), QStringLiteral("diagcab"),
        QStringLiteral("appx"), QStringLiteral("appxbundle"), QStringLiteral("msix"), QStringLiteral("msixbundle"),
        QStringLiteral("xll"), QStringLiteral("py"), QStringLiteral("pyw"), QStringLiteral("pyc"),
        QStringLiteral("pyo"),
    };
    return types;
}

// Types a Linux desktop runs (or starts a compatibility layer for) by name.
const QSet<QString> &linuxCodeTypes()
{
    static const QSet<QString> types{
        QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"), QStringLiteral("zsh"),
        QStringLiteral("csh"),     QStringLiteral("ksh"), QStringLiteral("appimage"), QStringLiteral("run"),
        QStringLiteral("exe"),     QStringLiteral("msi"), QStringLiteral("lnk"),  QStringLiteral("jar"),
    };
    return types;
}

// The type after the last dot, in lower case; Windows drops trailing dots and
// blanks from names, so "a.exe. " is an "exe" there.
QString typeOf(const QString &fileName, OpenerSystem system)
{
    QString name = fileName.section(QLatin1Char('/'), -1);
    if (system == OpenerSystem::windows) {
        name = name.section(QLatin1Char('\\'), -1);
        // An alternate stream ("a.exe:x") is the same file to the opener.
        if (const qsizetype colon = name.indexOf(QLatin1Char(':')); colon >= 0)
            name.truncate(colon);
        while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
            name.chop(1);
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

} // namespace

bool runsCode(const QString &fileName, QByteArrayView firstBytes, OpenerSystem system)
{
    const QString type = typeOf(fileName, system);
    if (system == OpenerSystem::windows)
        return windowsCodeTypes().contains(type);
    if (linuxCodeTypes().contains(type))
        return true;
    return firstBytes.startsWith("#!") || firstBytes.startsWith("\x7f" "ELF");
}

QByteArray firstBytesOf(const QString &localPath)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(16);
}

} // namespace varnok
