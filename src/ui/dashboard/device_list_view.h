#pragma once

#include <QWidget>

class QStackedWidget;

namespace varnok::ui {

class ArmServersBriefList;

// The dashboard's body: a progress indicator until the servers are loaded,
// then the server cards, or a panel saying that no device is linked yet.
class DeviceListView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceListView(QWidget *parent = nullptr);

    enum class Showing { loading, servers, none };
    Showing showing() const;
    ArmServersBriefList *list() const { return m_list; }

private:
    void sync();

    QStackedWidget *m_stack;
    QWidget *m_loading;
    QWidget *m_none;
    ArmServersBriefList *m_list = nullptr;
};

} // namespace varnok::ui
