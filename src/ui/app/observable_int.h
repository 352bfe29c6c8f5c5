#pragma once

#include <QObject>

namespace varnok::ui {

// An integer that tells its watchers when it changes.
class ObservableInt : public QObject {
    Q_OBJECT
public:
    explicit ObservableInt(int initial = 0, QObject *parent = nullptr) : QObject(parent), m_value(initial) {}

    int value() const { return m_value; }
    void setValue(int value)
    {
        if (value == m_value)
            return;
        m_value = value;
        emit changed(value);
    }

signals:
    void changed(int value);

private:
    int m_value;
};

} // namespace varnok::ui
