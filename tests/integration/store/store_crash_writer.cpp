// Writes store transactions in a loop and prints the key of each user it
// committed, one line each, until it is killed (or has written `limit`).
// Arguments: folder, key as hex, limit.

#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"

#include <QRandomGenerator>

#include <cstdio>
#include <unistd.h>
#include "fixtures/test_namespaces.h"

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: store_crash_writer folder key-hex limit\n");
        return 2;
    }
    auto store = LocalStore::open(QString::fromLocal8Bit(argv[1]), QByteArray::fromHex(argv[2]));
    const long limit = std::atol(argv[3]);
    auto *random = QRandomGenerator::global();
    for (long n = 0; n < limit; ++n) {
        auto user = std::make_shared<User>(QStringLiteral("user-%1").arg(n));
        // Bodies of varied size make pages split and the log check-point now and then.
        user->displayName = QString(int(random->bounded(4000)), QLatin1Char('d'));
        for (int a = 0; a < 2; ++a) {
            auto server = std::make_shared<Server>();
            server->supabaseId = QStringLiteral("srv-%1-%2").arg(n).arg(a);
            server->portalHttpToken = QStringLiteral("token-%1").arg(n);
            for (int f = 0; f < int(random->bounded(5)); ++f) {
                auto item = std::make_shared<PathItem>();
                item->path = QStringLiteral("/f/%1").arg(f);
                server->files.add(item);
            }
            auto acct = std::make_shared<LocalAcct>();
            acct->password = QStringLiteral("pw-%1").arg(n);
            acct->server.set(server);
            user->localAccts.add(acct);
        }
        auto note = std::make_shared<NotificationState>();
        note->idInSupabase = n;
        note->payload = QString(int(random->bounded(2000)), QLatin1Char('p'));
        user->notifications.add(note);
        const qint64 id = store->writeTxn([&] {
            // Change an earlier record too, so committed pages get rewritten.
            if (n > 0) {
                if (auto earlier = store->userBySupabaseId(QStringLiteral("user-%1").arg(random->bounded(qint64(n))))) {
                    earlier->email = QStringLiteral("touched-%1").arg(n);
                    store->put(earlier);
                }
            }
            return store->put(user);
        });
        const QByteArray line = QByteArray::number(id) + '\n';
        if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size())
            return 1;
    }
    return 0;
}
