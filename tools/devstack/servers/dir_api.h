#pragma once

#include "file_tree.h"
#include "home_server_config.h"
#include "http/mini_http_server.h"
#include "peer_responder.h"

#include <optional>

namespace devstack {

// The portal's "/dir/" endpoints on a FileTree.
class DirApi {
public:
    explicit DirApi(const FileTree &tree) : m_tree(tree) {}

    // False when the path is not one of these endpoints.
    bool handle(const HttpServerRequest &request, PeerResponder &responder, const ServerAccount &account) const;

    // The "p" parameter: base64url of the UTF-8 path, padding optional.
    static std::optional<QString> decodePathParameter(const QByteArray &target);

private:
    // The local path of a server path given in a request, or none (and an answered error).
    std::optional<QString> localPath(const QJsonValue &value, PeerResponder &responder, bool mustExist) const;

    void list(const QJsonObject &body, PeerResponder &responder) const;
    void search(const QJsonObject &body, PeerResponder &responder) const;
    void copy(const QJsonObject &body, PeerResponder &responder) const;
    void mkdir(const QJsonObject &body, PeerResponder &responder) const;
    void remove(const QJsonObject &body, PeerResponder &responder, const ServerAccount &account) const;
    void rename(const QJsonObject &body, PeerResponder &responder) const;
    void size(const QJsonObject &body, PeerResponder &responder) const;
    void upload(const HttpServerRequest &request, PeerResponder &responder) const;
    void file(const HttpServerRequest &request, PeerResponder &responder, bool inlineStream) const;
    void thumbnail(const QString &local, const QString &sizeText, PeerResponder &responder) const;

    const FileTree &m_tree;
};

} // namespace devstack
