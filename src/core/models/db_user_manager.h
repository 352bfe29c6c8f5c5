#pragma once

#include <QObject>

#include <memory>

class User;

// The signed-in user's state holder. For now it only holds and publishes the
// state; loading and merging the profile arrive with the account work.
class DbUserManager : public QObject {
    Q_OBJECT
public:
    explicit DbUserManager(QObject *parent = nullptr) : QObject(parent) {}

    std::shared_ptr<User> state() const { return m_state; }
    void setState(std::shared_ptr<User> user)
    {
        m_state = std::move(user);
        emit stateChanged();
    }

signals:
    void stateChanged();

private:
    std::shared_ptr<User> m_state;
};
