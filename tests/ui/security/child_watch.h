#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// Every descendant process of this one while the watch runs, with what its
// command line and environment held (read again at every look: a child seen
// between fork and exec still shows its parent's).
class ChildWatch : public QObject {
public:
    struct Child {
        QString command;
        QByteArray commandLine;
        QByteArray environment;
    };

    ChildWatch();
    void stop() { m_timer.stop(); }
    QList<Child> seen() const { return m_children.values(); }

private:
    void look();

    QTimer m_timer;
    QHash<int, Child> m_children;
};
