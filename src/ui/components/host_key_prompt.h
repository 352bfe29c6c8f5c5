#pragma once

#include <QCoroTask>

#include <memory>

class QWidget;

namespace varnok {
class Server;
}

namespace varnok::ui {

// The one explicit step that takes a server's new SSH host key: a question
// naming the kept and the new fingerprint ("acceptHostKeyDialog"); on yes the
// server manager keeps the new key (logged) and reaches the server again.
// The dashboard card and the terminal use it.
QCoro::Task<> askAcceptNewHostKey(QWidget *context, std::shared_ptr<Server> server);

} // namespace varnok::ui
