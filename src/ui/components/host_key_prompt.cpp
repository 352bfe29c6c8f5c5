/*
 * Puts a server's changed host key to the user and passes it on for acceptance only after a yes
 * and a second look at the state.
 */
#include "components/host_key_prompt.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "services/local_db/server.h"
#include "utilities/logger.h"
#include "widgets/confirm_dialog.h"
#include "widgets/modal_layer.h"

namespace varnok::ui {

QCoro::Task<> askAcceptNewHostKey(QWidget *context, std::shared_ptr<Server> server)
{
    if (!context || !server || !server->changedHostKey || !server->supabaseId)
        co_return;
    // Copied by value, because the server object is shared and its changedHostKey can be replaced
    // or cleared while the dialog waits.
    const HostKey presented = *server->changedHostKey;
    const QString serverId = *server->supabaseId;
    if (!dbServerManager.exists())
        co_return;
    const std::optional<HostKey> kept = dbServerManager->keptHostKey(*server);
    // The three values go into one arg() call, so a "%2" inside a server name is not taken for a
    // placeholder.
    const QString question = localized("accept-new-key-question")
                                 .arg(server->name.value_or(QStringLiteral("Varnok")), kept ? kept->fingerprint() : QStringLiteral("-"),
                                      presented.fingerprint());
    ModalLayer *dialog = ConfirmDialog::show(context, question, AsTheme::light().danger);
    dialog->setObjectName(QStringLiteral("acceptHostKeyDialog"));
    const std::optional<bool> answer = co_await dialog->result();
    // An empty optional also differs from true, so no answer counts as a no.
    if (answer != true) {
        logger->i(QStringLiteral("new host key of server %1 not accepted: %2").arg(serverId, presented.fingerprint()));
        co_return;
    }
    // The key the question named is the one taken: another presented meanwhile is asked about anew.
    if (server->changedHostKey != presented || !dbServerManager.exists())
        co_return;
    dbServerManager->acceptNewHostKey(server);
}

} // namespace varnok::ui
