#pragma once

#include <QList>
#include <QObject>

#include <memory>

class NotificationState;

// The user's notifications. For now it only holds and publishes the list;
// fetching and acknowledging arrive with the notification work.
class DbNotificationManager : public QObject {
    Q_OBJECT
public:
    explicit DbNotificationManager(QObject *parent = nullptr) : QObject(parent) {}

    const QList<std::shared_ptr<NotificationState>> &state() const { return m_state; }

signals:
    void stateChanged();

private:
    QList<std::shared_ptr<NotificationState>> m_state;
};
