#pragma once

#include "utilities/library_loader.h"

#include <libssh/libssh.h>

#include <optional>

namespace varnok {

#define VARNOK_LIBSSH_FUNCTIONS(X)                                                                                      \
    X(ssh_new) X(ssh_free) X(ssh_options_set) X(ssh_set_blocking) X(ssh_connect) X(ssh_disconnect) X(ssh_is_connected) \
    X(ssh_get_fd) X(ssh_get_error) X(ssh_get_server_publickey) X(ssh_pki_export_pubkey_base64) X(ssh_key_type)       \
    X(ssh_key_type_to_char) X(ssh_key_free) X(ssh_string_free_char) X(ssh_userauth_password) X(ssh_channel_new)      \
    X(ssh_channel_free) X(ssh_channel_open_session) X(ssh_channel_request_pty_size) X(ssh_channel_request_shell)     \
    X(ssh_channel_change_pty_size) X(ssh_channel_write) X(ssh_channel_read_nonblocking) X(ssh_channel_poll)          \
    X(ssh_channel_is_open) X(ssh_channel_is_eof) X(ssh_channel_is_closed) X(ssh_channel_close)

// The libssh functions we call. The library is opened by the first SSH
// connection (a terminal or a host key probe), not at start.
struct LibSsh {
    VARNOK_LIBSSH_FUNCTIONS(VARNOK_LIBRARY_MEMBER)
};

// Null when libssh cannot be opened; `why` then says why.
const LibSsh *libSsh(QString *why = nullptr);

struct HostKey;
// The host key a connected session's server presented.
std::optional<HostKey> presentedHostKey(const LibSsh &ssh, ssh_session session);

} // namespace varnok
