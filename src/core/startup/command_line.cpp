/*
 * Turns the raw program arguments into a CommandLine value and supplies the texts for the two
 * options that end the program early. Both parse overloads end in the list version, and
 * earlyAnswer then chooses a text from the flags it set.
 */
#include "startup/command_line.h"

#include "package_info.h"

namespace varnok {

CommandLine CommandLine::parse(const QStringList &arguments)
{
    // The '=' is part of each prefix, so the prefix size is where the value starts:
    // --route-extra=/a=b yields /a=b, and --open-route without '=' matches nothing.
    const QLatin1String routeOption("--open-route="), extraOption("--route-extra=");
    CommandLine line;
    // Index 0 is the program itself. An option given twice keeps its last value, and an unknown
    // one is skipped without an error.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--version"))
            line.version = true;
        else if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            line.help = true;
        // The value is everything after the first '=': a folder name may hold more.
        else if (argument.startsWith(routeOption))
            line.openRoute = argument.mid(routeOption.size());
        else if (argument.startsWith(extraOption))
            line.routeExtra = argument.mid(extraOption.size());
    }
    return line;
}

CommandLine CommandLine::parse(int argc, const char *const *argv)
{
    // argv holds bytes in the local 8-bit encoding, so they are decoded before the comparisons.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return parse(arguments);
}

QString CommandLine::earlyAnswer() const
{
    // Help wins when both flags are set.
    if (help)
        return helpText();
    if (version)
        return versionText();
    return {};
}

QString CommandLine::versionText()
{
    const PackageInfo package = PackageInfo::current();
    return QStringLiteral("%1 %2 (build %3)\n").arg(package.appName, package.version, package.buildNumber);
}

QString CommandLine::helpText()
{
    return QStringLiteral("Usage: varnok_desk [options]\n"
                          "The desktop client for your home servers.\n"
                          "\n"
                          "Options:\n"
                          "  --open-route=<route>   open this page once signed in (e.g. /home/file_sys)\n"
                          "  --route-extra=<value>  what that page opens (e.g. the folder /home/public)\n"
                          "  --version              print the version and exit\n"
                          "  -h, --help             print this help and exit\n"
                          "\n"
                          "Settings are read from the file in $VARNOK_CONFIG, else\n"
                          "~/.config/varnok/varnok_desk/settings.ini.\n");
}

} // namespace varnok
