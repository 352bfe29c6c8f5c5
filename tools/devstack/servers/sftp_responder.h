#pragma once

#include "tree_paths.h"

#include <libssh/sftp.h>

#include <string>

namespace devstack {

// Answers the requests of one sftp channel on the server's tree: every path
// is taken relative to the tree's root (a relative path to the account's
// home), and nothing outside the tree can be reached.
class SftpResponder {
public:
    SftpResponder(sftp_session sftp, const TreePaths &paths, QString homePath);
    ~SftpResponder();
    SftpResponder(const SftpResponder &) = delete;
    SftpResponder &operator=(const SftpResponder &) = delete;

    // False when the channel should be closed.
    bool handle(sftp_client_message message);

private:
    struct Handle;

    std::optional<QString> local(const char *clientPath) const;
    std::optional<QString> serverPath(const char *clientPath) const;
    Handle *handleOf(sftp_client_message message) const;
    void replyErrno(sftp_client_message message, int error);
    void replyHandle(sftp_client_message message, Handle *handle);
    void closeHandle(Handle *handle);

    void open(sftp_client_message m);
    void read(sftp_client_message m);
    void write(sftp_client_message m);
    void openDir(sftp_client_message m);
    void readDir(sftp_client_message m);
    void stat(sftp_client_message m, bool follow);
    void fstat(sftp_client_message m);
    void setStat(sftp_client_message m, bool byHandle);
    void realPath(sftp_client_message m);
    void readLink(sftp_client_message m);
    void rename(sftp_client_message m);
    void hardLink(sftp_client_message m);
    // Both paths in the tree, then the call; its errno is the answer.
    void withTwoPaths(sftp_client_message m, int (*operation)(const char *, const char *));

    sftp_session m_sftp;
    const TreePaths &m_paths;
    QString m_home;
    std::vector<Handle *> m_handles;
};

} // namespace devstack
