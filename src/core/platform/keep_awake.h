#pragma once

#include <QObject>
#include <QSet>

namespace varnok {

// Keeps the display awake while anyone asks for it (a playing video). Each
// owner asks or withdraws; an owner that is destroyed withdraws by itself, so
// a closed page never leaves the request held. The forms differ per system.
class KeepAwake : public QObject {
    Q_OBJECT
public:
    explicit KeepAwake(QObject *parent = nullptr);
    ~KeepAwake() override;

    void request(QObject *owner, bool on);
    // Someone asks now.
    bool isRequested() const { return !m_owners.isEmpty(); }

signals:
    void requestedChanged(bool on);

protected:
    // Called when the first owner asks and when the last one withdraws.
    virtual void apply(bool on) = 0;

private:
    void withdraw(QObject *owner);

    QSet<QObject *> m_owners;
};

} // namespace varnok
