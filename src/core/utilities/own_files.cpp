/*
 * Creates, checks, opens and moves files and folders through native calls, with one branch for
 * Windows and one for POSIX systems. What exists already is opened first without following a link,
 * and its kind and owner are then read from that open handle, so the object checked is the object
 * used. File handles that pass go to wrap, which gives them to a QFile that closes them.
 * createNumberedFile builds on createNewFile and relies on its exclusive create. Failures come
 * back as texts, through the result or the error pointer.
 */
#include "utilities/own_files.h"

#include "utilities/local_file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnok {

namespace {

// Bounds the search in createNumberedFile: n runs from 0 to 999, so the plain name and 999
// numbered ones are tried.
constexpr int numberedTries = 1000;

#if defined(Q_OS_WIN)

// Must be called straight after the failing call, since a later system call may change the
// thread's last error.
QString lastErrorText()
{
    return qt_error_string(int(GetLastError()));
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Whether the object's owner is the user this process runs as.
bool ownedByUser(HANDLE object)
{
    // The owner pointer leads into the descriptor's memory, so the descriptor may be freed only
    // after the comparison. Any call that fails along the way leaves the answer at false, so an
    // owner that cannot be read counts as a stranger.
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        // This first call has no buffer and serves only to learn the size needed; the second one
        // fills the buffer.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
        if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
            same = EqualSid(owner, reinterpret_cast<TOKEN_USER *>(buffer.get())->User.Sid);
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

// Takes over the handle whatever happens: a failure closes it here, a success leaves that to the
// QFile. Callers must not close it after this call. The QFile is opened by descriptor and so has
// no file name; whoever needs the path must keep it.
std::unique_ptr<QFile> wrap(HANDLE handle, const QString &path, QString *error)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        *error = QStringLiteral("cannot use %1").arg(path);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        // The descriptor owns the handle by now, so closing it closes both; a CloseHandle as well
        // would close the handle twice.
        _close(fd);
        *error = file->errorString();
        return nullptr;
    }
    return file;
}

#else

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Owns the descriptor from here on, as the Windows variant does: closed at once on failure,
// otherwise by the QFile.
std::unique_ptr<QFile> wrap(int fd, QString *error)
{
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return nullptr;
    }
    return file;
}

#endif

} // namespace

QString ensurePrivateFolder(const QString &path)
{
    // Only the last folder gets the private treatment; parents that are missing are made with
    // default permissions.
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        return QStringLiteral("cannot make %1").arg(parent);
#if defined(Q_OS_WIN)
    // Made in the user's own profile, it takes the profile's access list.
    const std::wstring native = nativePath(path);
    // A folder that is there already is no failure yet; the checks below decide whether it can be
    // used.
    if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return QStringLiteral("cannot make %1: %2").arg(path, lastErrorText());
    // Backup semantics are required to open a folder at all, and the reparse flag opens a link
    // itself instead of its target, so that its attributes give it away. READ_CONTROL lets
    // ownedByUser read the owner.
    const HANDLE dir = CreateFileW(native.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return QStringLiteral("cannot open %1: %2").arg(path, lastErrorText());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(dir, &info);
    const bool mine = ownedByUser(dir);
    CloseHandle(dir);
    if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return QStringLiteral("%1 is a link, not a folder").arg(path);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (!mine)
        return QStringLiteral("%1 belongs to another user").arg(path);
    return QString();
#else
    const QByteArray native = QFile::encodeName(path);
    // The mode applies only to a folder made here. One that exists keeps its mode until the fchmod
    // below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot make %1: %2").arg(path, errnoText());
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return QStringLiteral("%1 is a link, not a folder").arg(path);
        if (errno == ENOTDIR)
            return QStringLiteral("%1 is not a folder").arg(path);
        return QStringLiteral("cannot open %1: %2").arg(path, errnoText());
    }
    // All checks and the change of mode go through the descriptor, so swapping the path meanwhile
    // cannot redirect them. A folder with mode 0755 gives 0755 & 0077 = 0055, not zero, and is set
    // to 0700; one with 0700 gives 0 and is left alone. The text stays empty when no branch
    // applies, which means success.
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QStringLiteral("cannot read %1: %2").arg(path, errnoText());
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
    else if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0)
        why = QStringLiteral("cannot close %1 to others: %2").arg(path, errnoText());
    ::close(fd);
    return why;
#endif
}

std::unique_ptr<QFile> createNewFile(const QString &path, QString *error)
{
#if defined(Q_OS_WIN)
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, lastErrorText());
        return nullptr;
    }
    return wrap(handle, path, error);
#else
    // O_EXCL makes the check for an existing name and the creation one step, and it also fails on
    // a link, even a dangling one. The mode 0600 holds from the first moment, with no time in
    // which others could open the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, errnoText());
        return nullptr;
    }
    return wrap(fd, error);
#endif
}

std::unique_ptr<QFile> openOwnFile(const QString &path, QString *error)
{
#if defined(Q_OS_WIN)
    // Others may read, rename or delete the file while it is open, but not open it for writing.
    const HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, lastErrorText());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // A link count other than 1 means the same content can be reached under another name, so such
    // a file is refused.
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        || info.nNumberOfLinks != 1 || !ownedByUser(handle)) {
        CloseHandle(handle);
        *error = QStringLiteral("%1 is not a plain file of this user's").arg(path);
        return nullptr;
    }
    return wrap(handle, path, error);
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? QStringLiteral("%1 is a link").arg(path) : QStringLiteral("cannot open %1: %2").arg(path, errnoText());
        return nullptr;
    }
    struct stat st {};
    // Tested on the open descriptor: a regular file, owned by the effective user, with a single
    // name. The failure text is the same for each of these.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        *error = QStringLiteral("%1 is not a plain file of this user's").arg(path);
        return nullptr;
    }
    // Opened without waiting (a planted pipe would block); plain files never do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return wrap(fd, error);
#endif
}

// Works only within one volume or file system, as neither call falls back to copying; moveFile in
// path_ops.cpp does that. The source stays in place on failure.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
#if defined(Q_OS_WIN)
    if (MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    *error = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, lastErrorText());
    return false;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, errnoText());
    return false;
#endif
}

QString createNumberedFile(const QString &folder, const QString &name, QString *error)
{
    const QDir dir(folder);
    for (int n = 0; n < numberedTries; ++n) {
        const QString path = dir.filePath(n == 0 ? name : numberedFileName(name, n));
        // The QFile closes at the end of this statement, but the empty file stays and keeps the
        // name claimed. Earlier taken names may have left a text in the error, so success is told
        // by the returned path.
        if (std::unique_ptr<QFile> made = createNewFile(path, error))
            return path;
        // Only a name already taken moves on to the next number.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            continue;
        // Any other failure, such as a missing folder, would repeat for each number, so the search
        // stops with createNewFile's error text.
        return QString();
    }
    *error = QStringLiteral("no free name for %1 in %2").arg(name, folder);
    return QString();
}

} // namespace varnok
