/*
 * Gives access to the libssh function table and reads the server's key from a connected session.
 */
#include "services/ssh/libssh_api.h"

#include "services/ssh/host_keys.h"

namespace varnok {

const LibSsh *libSsh(QString *why)
{
    VARNOK_LOAD_LIBRARY_ONCE(LibSsh, VARNOK_LIBSSH_FUNCTIONS, "ssh", 4, why);
}

// libssh allocates both the key and its Base64 text. The text is copied into the result before it
// is freed, and the key is freed whether or not the export worked.
std::optional<HostKey> presentedHostKey(const LibSsh &ssh, ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh.ssh_get_server_publickey(session, &key) != SSH_OK || !key)
        return std::nullopt;
    std::optional<HostKey> result;
    char *base64 = nullptr;
    if (ssh.ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK && base64) {
        result = HostKey{QString::fromLatin1(ssh.ssh_key_type_to_char(ssh.ssh_key_type(key))), QString::fromLatin1(base64)};
        ssh.ssh_string_free_char(base64);
    }
    ssh.ssh_key_free(key);
    return result;
}

} // namespace varnok
