#pragma once

#include <QLibrary>
#include <QString>

namespace varnok {

// A system library opened when it is first needed instead of at start: every
// library the program links is mapped and relocated before the first window,
// and those that only some pages use need not be. The library stays loaded.
class LibraryLoader {
public:
    LibraryLoader(const QString &name, int majorVersion);

    // Sets `target` to the library's function `name`; a missing one fails the load.
    template <typename F>
    void resolve(const char *name, F &target)
    {
        target = m_ok ? reinterpret_cast<F>(m_library.resolve(name)) : nullptr;
        if (m_ok && !target) {
            m_ok = false;
            m_error = QStringLiteral("%1 has no %2").arg(m_library.fileName(), QLatin1String(name));
        }
    }

    bool ok() const { return m_ok; }
    QString errorString() const { return m_error; }

#ifdef Q_OS_WIN
    // lib<name>-<version>.dll, else lib<name>.dll, in the program's folder.
    static QString windowsFile(const QString &name, int majorVersion);
#endif

private:
    QLibrary m_library;
    bool m_ok = false;
    QString m_error;
};

// A table of a library's functions, opened once by the first caller on any thread.
template <typename Api>
struct LoadedLibrary {
    Api api{};
    bool ok = false;
    QString error;

    const Api *get(QString *why) const
    {
        if (!ok && why)
            *why = error;
        return ok ? &api : nullptr;
    }
};

// Member and resolve steps for X-macro lists of function names.
#define VARNOK_LIBRARY_MEMBER(f) decltype(&::f) f = nullptr;
#define VARNOK_LIBRARY_RESOLVE(f) loader.resolve(#f, loaded.api.f);

// The body of a function returning the table of `list`'s functions of lib<name>.so.<version>.
#define VARNOK_LOAD_LIBRARY_ONCE(Api, list, name, version, why)                                                        \
    static const LoadedLibrary<Api> once = [] {                                                                        \
        LoadedLibrary<Api> loaded;                                                                                     \
        LibraryLoader loader(QStringLiteral(name), version);                                                           \
        list(VARNOK_LIBRARY_RESOLVE);                                                                                  \
        loaded.ok = loader.ok();                                                                                       \
        loaded.error = loader.errorString();                                                                           \
        return loaded;                                                                                                 \
    }();                                                                                                               \
    return once.get(why)

} // namespace varnok
