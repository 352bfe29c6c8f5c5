/*
 * Answers the SFTP requests of a libssh session with POSIX calls on a local directory tree. Each
 * message enters through handle, which picks the operation; client paths become server paths and
 * then local paths, and a path the tree refuses is answered with EACCES. Open files and
 * directories live in m_handles, from the reply that announces them until the client closes them
 * or the responder is destroyed. Messages are not freed here, so that stays with the caller of
 * handle.
 */
#include "sftp_responder.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace devstack {

// An open file has fd set and dir null, an open directory the reverse; operations test these to
// refuse a handle of the wrong kind. The path is kept for calls that need a name.
struct SftpResponder::Handle {
    int fd = -1;
    DIR *dir = nullptr;
    QString localPath;
};

namespace {
// Bounds the buffer a single read request can make us allocate. A longer request gets a shorter
// reply, and the client asks again from where it ended.
constexpr uint32_t maxReadLength = 256 * 1024;
// Keeps a directory reply to a moderate size; the client repeats its request until it is told the
// end.
constexpr int namesPerReply = 64;

// The flags tell the client which fields the reply carries, so they have to match the fields
// filled in below.
void fillAttributes(const struct stat &st, sftp_attributes_struct *attr)
{
    memset(attr, 0, sizeof *attr);
    attr->flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_UIDGID | SSH_FILEXFER_ATTR_PERMISSIONS
        | SSH_FILEXFER_ATTR_ACMODTIME;
    attr->size = uint64_t(st.st_size);
    attr->uid = st.st_uid;
    attr->gid = st.st_gid;
    attr->permissions = st.st_mode;
    attr->atime = uint32_t(st.st_atime);
    attr->mtime = uint32_t(st.st_mtime);
}

// "drwxr-xr-x 1 owner group size Mon dd hh:mm name", as ls -l writes it.
std::string longName(const struct stat &st, const char *name)
{
    char mode[11] = "----------";
    if (S_ISDIR(st.st_mode))
        mode[0] = 'd';
    else if (S_ISLNK(st.st_mode))
        mode[0] = 'l';
    const char flags[] = "rwxrwxrwx";
    // Walks the nine permission bits down from the owner's read bit, 0400, to the others' execute
    // bit, 0001. Mode 0640 on a plain file gives -rw-r-----.
    for (int i = 0; i < 9; ++i)
        if (st.st_mode & (0400 >> i))
            mode[i + 1] = flags[i];
    char when[32];
    struct tm tm {};
    localtime_r(&st.st_mtime, &tm);
    strftime(when, sizeof when, "%b %e %H:%M", &tm);
    char line[512];
    snprintf(line, sizeof line, "%s %3lu %-8u %-8u %8lld %s %s", mode, static_cast<unsigned long>(st.st_nlink),
             st.st_uid, st.st_gid, static_cast<long long>(st.st_size), when, name);
    return line;
}

// SFTP has few status codes, so most errors become a general failure; the strerror text that
// replyErrno adds tells the client more.
uint32_t statusOf(int error)
{
    switch (error) {
    case 0: return SSH_FX_OK;
    case ENOENT:
    case ENOTDIR: return SSH_FX_NO_SUCH_FILE;
    case EACCES:
    case EPERM:
    case EXDEV: return SSH_FX_PERMISSION_DENIED;
    default: return SSH_FX_FAILURE;
    }
}
} // namespace

SftpResponder::SftpResponder(sftp_session sftp, const TreePaths &paths, QString homePath)
    : m_sftp(sftp), m_paths(paths), m_home(std::move(homePath))
{
}

// Releases what the client left open. The libssh session is not touched here, unlike in
// closeHandle.
SftpResponder::~SftpResponder()
{
    for (Handle *h : m_handles) {
        if (h->fd >= 0)
            ::close(h->fd);
        if (h->dir)
            closedir(h->dir);
        delete h;
    }
}

// Turns a client's path into a normalized, absolute server path. Relative paths start at the home
// folder: with the home /home/u, docs becomes /home/u/docs. A null or empty path means the home
// folder itself.
std::optional<QString> SftpResponder::serverPath(const char *clientPath) const
{
    QString path = QString::fromUtf8(clientPath ? clientPath : "");
    if (!path.startsWith(QLatin1Char('/')))
        path = m_home + QLatin1Char('/') + path;
    return TreePaths::normalize(path, TreePaths::Dots::Clamp);
}

// None means that the path was refused; callers must not touch the disk then and answer EACCES.
std::optional<QString> SftpResponder::local(const char *clientPath) const
{
    const auto server = serverPath(clientPath);
    if (!server)
        return std::nullopt;
    return m_paths.resolve(*server, TreePaths::Dots::Clamp);
}

// Gives null when the message has no handle or an unknown one. The kind of handle is not checked
// here, so callers test fd or dir themselves.
SftpResponder::Handle *SftpResponder::handleOf(sftp_client_message m) const
{
    if (!m->handle)
        return nullptr;
    auto *h = static_cast<Handle *>(sftp_handle(m_sftp, m->handle));
    // Only handles this responder made count.
    return std::find(m_handles.begin(), m_handles.end(), h) != m_handles.end() ? h : nullptr;
}

// Error 0 is answered as success, so callers can pass on the outcome of a system call directly.
void SftpResponder::replyErrno(sftp_client_message m, int error)
{
    sftp_reply_status(m, statusOf(error), error ? strerror(error) : "Success");
}

// Takes ownership of the handle, which callers must not use afterwards. It is either registered
// and announced to the client or, when libssh has no id to give, closed and deleted here.
void SftpResponder::replyHandle(sftp_client_message m, Handle *handle)
{
    ssh_string id = sftp_handle_alloc(m_sftp, handle);
    if (!id) {
        if (handle->fd >= 0)
            ::close(handle->fd);
        if (handle->dir)
            closedir(handle->dir);
        delete handle;
        sftp_reply_status(m, SSH_FX_FAILURE, "too many open handles");
        return;
    }
    m_handles.push_back(handle);
    sftp_reply_handle(m, id);
    ssh_string_free(id);
}

void SftpResponder::closeHandle(Handle *h)
{
    // The handle leaves libssh's table and m_handles before it is deleted, so no later request can
    // find the freed object.
    sftp_handle_remove(m_sftp, h);
    m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), h), m_handles.end());
    if (h->fd >= 0)
        ::close(h->fd);
    if (h->dir)
        closedir(h->dir);
    delete h;
}

// Each branch sends one reply, since the client waits for an answer to every request. Failures
// travel as status replies, so the result is always true.
bool SftpResponder::handle(sftp_client_message m)
{
    switch (sftp_client_message_get_type(m)) {
    case SSH_FXP_OPEN: open(m); break;
    case SSH_FXP_CLOSE: {
        Handle *h = handleOf(m);
        if (!h) {
            sftp_reply_status(m, SSH_FX_FAILURE, "bad handle");
            break;
        }
        closeHandle(h);
        sftp_reply_status(m, SSH_FX_OK, "Success");
        break;
    }
    case SSH_FXP_READ: read(m); break;
    case SSH_FXP_WRITE: write(m); break;
    case SSH_FXP_OPENDIR: openDir(m); break;
    case SSH_FXP_READDIR: readDir(m); break;
    case SSH_FXP_STAT: stat(m, true); break;
    case SSH_FXP_LSTAT: stat(m, false); break;
    case SSH_FXP_FSTAT: fstat(m); break;
    case SSH_FXP_SETSTAT: setStat(m, false); break;
    case SSH_FXP_FSETSTAT: setStat(m, true); break;
    case SSH_FXP_REALPATH: realPath(m); break;
    case SSH_FXP_READLINK: readLink(m); break;
    case SSH_FXP_RENAME: rename(m); break;
    case SSH_FXP_REMOVE: {
        const auto path = local(m->filename);
        if (!path) {
            replyErrno(m, EACCES);
            break;
        }
        replyErrno(m, ::unlink(path->toUtf8().constData()) == 0 ? 0 : errno);
        break;
    }
    case SSH_FXP_MKDIR: {
        const auto path = local(m->filename);
        if (!path) {
            replyErrno(m, EACCES);
            break;
        }
        // The client's mode counts only when its flag is set. The mask cuts off the file type, so
        // 040755 becomes 0755, and the process umask still applies to the result.
        const mode_t mode = m->attr && (m->attr->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? (m->attr->permissions & 07777) : 0755;
        replyErrno(m, ::mkdir(path->toUtf8().constData(), mode) == 0 ? 0 : errno);
        break;
    }
    case SSH_FXP_RMDIR: {
        const auto path = local(m->filename);
        // The root of the tree itself must stay, or all other paths would lose their ground.
        if (!path || *path == m_paths.root()) {
            replyErrno(m, EACCES);
            break;
        }
        replyErrno(m, ::rmdir(path->toUtf8().constData()) == 0 ? 0 : errno);
        break;
    }
    case SSH_FXP_EXTENDED: {
        // libssh offers these two in its greeting; sshfs renames with the first.
        const char *name = sftp_client_message_get_submessage(m);
        if (name && strcmp(name, "posix-rename@openssh.com") == 0)
            rename(m);
        else if (name && strcmp(name, "hardlink@openssh.com") == 0)
            hardLink(m);
        else
            sftp_reply_status(m, SSH_FX_OP_UNSUPPORTED, "unsupported");
        break;
    }
    case SSH_FXP_SYMLINK:
        // Links could lead anywhere; the tree takes none from outside.
        sftp_reply_status(m, SSH_FX_PERMISSION_DENIED, "symbolic links are not allowed");
        break;
    default:
        sftp_reply_status(m, SSH_FX_OP_UNSUPPORTED, "unsupported");
        break;
    }
    return true;
}

void SftpResponder::open(sftp_client_message m)
{
    const auto path = local(m->filename);
    if (!path) {
        replyErrno(m, EACCES);
        return;
    }
    const uint32_t pflags = m->flags;
    // SFTP has separate bits for reading and writing, but O_RDONLY, O_WRONLY and O_RDWR are
    // alternatives and cannot be combined with OR, so the pair is translated as a whole. With
    // neither bit set the file is opened for reading.
    int flags = 0;
    if ((pflags & SSH_FXF_READ) && (pflags & SSH_FXF_WRITE))
        flags = O_RDWR;
    else if (pflags & SSH_FXF_WRITE)
        flags = O_WRONLY;
    else
        flags = O_RDONLY;
    if (pflags & SSH_FXF_APPEND)
        flags |= O_APPEND;
    if (pflags & SSH_FXF_CREAT)
        flags |= O_CREAT;
    if (pflags & SSH_FXF_TRUNC)
        flags |= O_TRUNC;
    if (pflags & SSH_FXF_EXCL)
        flags |= O_EXCL;
    const mode_t mode = m->attr && (m->attr->flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? (m->attr->permissions & 07777) : 0644;
    // The mode matters only when this call creates the file. O_CLOEXEC keeps the descriptor out of
    // programs that this process may start.
    const int fd = ::open(path->toUtf8().constData(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        replyErrno(m, errno);
        return;
    }
    // Opening a directory for reading succeeds, so the kind is tested afterwards. Asking the
    // descriptor and not the path makes sure that the object tested is the one opened.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        replyErrno(m, EISDIR);
        return;
    }
    auto *h = new Handle;
    h->fd = fd;
    h->localPath = *path;
    replyHandle(m, h);
}

void SftpResponder::read(sftp_client_message m)
{
    Handle *h = handleOf(m);
    if (!h || h->fd < 0) {
        sftp_reply_status(m, SSH_FX_FAILURE, "bad handle");
        return;
    }
    std::string buffer(std::min(m->len, maxReadLength), '\0');
    // The offset comes with each request and pread leaves the file position alone, so reads may
    // arrive in any order.
    const ssize_t n = pread(h->fd, buffer.data(), buffer.size(), off_t(m->offset));
    if (n < 0) {
        replyErrno(m, errno);
    } else if (n == 0) {
        // Reading at or past the end yields no bytes, and SFTP wants that told as a status, not as
        // empty data.
        sftp_reply_status(m, SSH_FX_EOF, "End of file");
    } else {
        sftp_reply_data(m, buffer.data(), int(n));
    }
}

void SftpResponder::write(sftp_client_message m)
{
    Handle *h = handleOf(m);
    if (!h || h->fd < 0 || !m->data) {
        sftp_reply_status(m, SSH_FX_FAILURE, "bad handle");
        return;
    }
    const char *data = static_cast<const char *>(ssh_string_data(m->data));
    size_t left = ssh_string_len(m->data);
    off_t offset = off_t(m->offset);
    // pwrite may take less than it was given, so the loop goes on with the rest: if 600 of 1000
    // bytes were taken, the other 400 follow 600 further on. An interrupted call is repeated.
    // After another error, the bytes already written stay in the file.
    while (left > 0) {
        const ssize_t n = pwrite(h->fd, data, left, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            replyErrno(m, errno);
            return;
        }
        data += n;
        left -= size_t(n);
        offset += n;
    }
    sftp_reply_status(m, SSH_FX_OK, "Success");
}

void SftpResponder::openDir(sftp_client_message m)
{
    const auto path = local(m->filename);
    if (!path) {
        replyErrno(m, EACCES);
        return;
    }
    DIR *dir = opendir(path->toUtf8().constData());
    if (!dir) {
        replyErrno(m, errno);
        return;
    }
    // fd stays -1, which marks the handle as a directory, so read and write refuse it.
    auto *h = new Handle;
    h->dir = dir;
    h->localPath = *path;
    replyHandle(m, h);
}

// The position is kept in the DIR stream, so each request continues where the last one stopped. A
// directory with 150 readable entries, counting . and .., goes out as 64, 64 and 22, followed by
// the end status.
void SftpResponder::readDir(sftp_client_message m)
{
    Handle *h = handleOf(m);
    if (!h || !h->dir) {
        sftp_reply_status(m, SSH_FX_FAILURE, "bad handle");
        return;
    }
    int count = 0;
    const QByteArray base = h->localPath.toUtf8() + '/';
    while (count < namesPerReply) {
        errno = 0;
        struct dirent *entry = readdir(h->dir);
        if (!entry)
            break;
        struct stat st {};
        // Describes a link itself, not its target. An entry that cannot be examined, for instance
        // because it was just deleted, is left out and not counted.
        if (lstat((base + entry->d_name).constData(), &st) != 0)
            continue;
        sftp_attributes_struct attr;
        fillAttributes(st, &attr);
        const std::string line = longName(st, entry->d_name);
        sftp_reply_names_add(m, entry->d_name, line.c_str(), &attr);
        ++count;
    }
    // Only an empty batch means the end; a partly filled one is sent as names, and the next
    // request then finds nothing more.
    if (count == 0)
        sftp_reply_status(m, SSH_FX_EOF, "End of directory");
    else
        sftp_reply_names(m);
}

void SftpResponder::stat(sftp_client_message m, bool follow)
{
    const auto path = local(m->filename);
    if (!path) {
        replyErrno(m, EACCES);
        return;
    }
    struct stat st {};
    // stat follows a link at the end of the path, lstat reports the link itself.
    const int r = follow ? ::stat(path->toUtf8().constData(), &st) : ::lstat(path->toUtf8().constData(), &st);
    if (r != 0) {
        replyErrno(m, errno);
        return;
    }
    sftp_attributes_struct attr;
    fillAttributes(st, &attr);
    sftp_reply_attr(m, &attr);
}

void SftpResponder::fstat(sftp_client_message m)
{
    Handle *h = handleOf(m);
    if (!h) {
        sftp_reply_status(m, SSH_FX_FAILURE, "bad handle");
        return;
    }
    struct stat st {};
    // A directory handle has no descriptor in fd, so its stored path is asked instead.
    const int r = h->fd >= 0 ? ::fstat(h->fd, &st) : ::stat(h->localPath.toUtf8().constData(), &st);
    if (r != 0) {
        replyErrno(m, errno);
        return;
    }
    sftp_attributes_struct attr;
    fillAttributes(st, &attr);
    sftp_reply_attr(m, &attr);
}

// Applies size, permissions and times, each only when the client flagged it, and stops at the
// first failure; changes made before that remain. A request without attributes succeeds and
// changes nothing.
void SftpResponder::setStat(sftp_client_message m, bool byHandle)
{
    QString path;
    int fd = -1;
    if (byHandle) {
        Handle *h = handleOf(m);
        if (!h) {
            sftp_reply_status(m, SSH_FX_FAILURE, "bad handle");
            return;
        }
        path = h->localPath;
        fd = h->fd;
    } else {
        const auto resolved = local(m->filename);
        if (!resolved) {
            replyErrno(m, EACCES);
            return;
        }
        path = *resolved;
    }
    const QByteArray p = path.toUtf8();
    const sftp_attributes attr = m->attr;
    int error = 0;
    if (attr && (attr->flags & SSH_FILEXFER_ATTR_SIZE)) {
        // Goes through the descriptor where there is one; a request by path has -1 and truncates
        // by name.
        if ((fd >= 0 ? ftruncate(fd, off_t(attr->size)) : truncate(p.constData(), off_t(attr->size))) != 0)
            error = errno;
    }
    if (!error && attr && (attr->flags & SSH_FILEXFER_ATTR_PERMISSIONS)) {
        if (chmod(p.constData(), attr->permissions & 07777) != 0)
            error = errno;
    }
    // Times have to come last, because changing the size sets the modification time anew and would
    // overwrite the one the client asked for.
    if (!error && attr && (attr->flags & SSH_FILEXFER_ATTR_ACMODTIME)) {
        struct timeval times[2] {};
        // The client sends whole seconds; the microseconds stay 0 from the initializer.
        times[0].tv_sec = attr->atime;
        times[1].tv_sec = attr->mtime;
        if (utimes(p.constData(), times) != 0)
            error = errno;
    }
    replyErrno(m, error); // owners stay as they are
}

void SftpResponder::realPath(sftp_client_message m)
{
    // An empty path is treated like ".", which clients send to learn their home folder.
    const char *asked = m->filename && *m->filename ? m->filename : ".";
    const auto server = serverPath(asked);
    // The local path is resolved only as a check. The reply carries the server path, so the client
    // does not see where the tree lies on disk.
    if (!server || !m_paths.resolve(*server, TreePaths::Dots::Clamp)) {
        replyErrno(m, EACCES);
        return;
    }
    sftp_attributes_struct attr;
    // With all flags zero, the reply says that it carries no attributes.
    memset(&attr, 0, sizeof attr);
    sftp_reply_name(m, server->toUtf8().constData(), &attr);
}

void SftpResponder::readLink(sftp_client_message m)
{
    const auto server = serverPath(m->filename);
    // Joins root and server path directly: with the root /srv/tree, /a/b gives /srv/tree/a/b. For
    // "/" nothing is added, so the root gets no trailing slash.
    const auto path = server ? std::optional<QString>(m_paths.root() + (*server == QLatin1String("/") ? QString() : *server))
                             : std::nullopt;
    if (!path) {
        replyErrno(m, EACCES);
        return;
    }
    char target[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for the one set
    // below.
    const ssize_t n = readlink(path->toUtf8().constData(), target, sizeof target - 1);
    if (n < 0) {
        replyErrno(m, errno);
        return;
    }
    target[n] = '\0';
    QString text = QString::fromUtf8(target);
    // A relative target is sent unchanged, but only if it stays inside the tree when taken from
    // the folder of the link.
    if (text.startsWith(QLatin1Char('/'))) {
        // Absolute targets are shown as server paths, and only when they are inside.
        text = m_paths.toServerPath(text);
        if (text.isEmpty()) {
            replyErrno(m, EACCES);
            return;
        }
    } else if (!m_paths.staysInside(QFileInfo(*path).dir().filePath(text))) {
        replyErrno(m, EACCES);
        return;
    }
    sftp_attributes_struct attr;
    memset(&attr, 0, sizeof attr);
    sftp_reply_name(m, text.toUtf8().constData(), &attr);
}

void SftpResponder::rename(sftp_client_message m)
{
    // The lambda captures nothing and so converts to the plain function pointer that withTwoPaths
    // takes.
    withTwoPaths(m, [](const char *from, const char *to) { return ::rename(from, to); });
}

void SftpResponder::hardLink(sftp_client_message m)
{
    withTwoPaths(m, [](const char *from, const char *to) { return ::link(from, to); });
}

// Shared by rename and hard link: the first path is the message's file name, the second its data.
// Both must resolve inside the tree, and the root cannot be the source. A missing second path is
// refused like a bad one.
void SftpResponder::withTwoPaths(sftp_client_message m, int (*operation)(const char *, const char *))
{
    const auto from = local(m->filename);
    const char *to = sftp_client_message_get_data(m);
    const auto target = to ? local(to) : std::nullopt;
    if (!from || !target || *from == m_paths.root()) {
        replyErrno(m, EACCES);
        return;
    }
    replyErrno(m, operation(from->toUtf8().constData(), target->toUtf8().constData()) == 0 ? 0 : errno);
}

} // namespace devstack
