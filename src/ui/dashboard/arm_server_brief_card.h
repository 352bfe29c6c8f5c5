#pragma once

#include "models/connection_state.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace varnok {
struct HostFigures;
class LocalAcct;
class Server;
}

namespace varnok::ui {

class DiskRing;
class FadingText;
class FolderPanel;
class PictureLabel;
class RoundIconButton;
class StatusChip;
class UsageGauge;

// The dashboard card of one server: identity, reachability and disk on the
// left; power buttons, CPU and memory gauges, uptime, temperature, traffic
// and the folder shortcuts on the right. It reads its Server record and is
// refreshed whenever the server manager publishes.
class ArmServerBriefCard : public QWidget {
    Q_OBJECT
public:
    explicit ArmServerBriefCard(std::shared_ptr<Server> server, QWidget *parent = nullptr);

    const std::shared_ptr<Server> &server() const { return m_server; }
    // Shows the record as it is now.
    void refresh();
    // Where the card reads the machine's figures; the server holder's by default.
    using FiguresSource = std::function<const HostFigures &()>;
    void setFiguresSource(FiguresSource source) { m_figuresSource = std::move(source); }

    bool lanFlag() const { return m_lan; }
    bool overlayFlag() const { return m_overlay; }
    const std::shared_ptr<LocalAcct> &account() const { return m_account; }
    FolderPanel *folderPanel() const { return m_folders; }

    // "Intel Celeron J6412 x6211E 4 cores" → the first three words.
    static QString shortCpuInfo(const std::optional<QString> &cpuInfo);
    // The number as its shortest text with a fraction: 48.0 → "48.0", 48.25 → "48.25".
    static QString decimalText(double value);

    QCoro::Task<> askRestart();
    QCoro::Task<> askShutdown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadAccount();
    void refreshRole();
    void refreshIdentity();
    void refreshNetwork();
    void refreshReach();
    void refreshFigures();
    QWidget *buildLeft();
    QWidget *buildRight();
    QLabel *addRow(QGridLayout *grid, int row, const QString &objectName);

    std::shared_ptr<Server> m_server;
    FiguresSource m_figuresSource;
    std::shared_ptr<LocalAcct> m_account;
    bool m_accountLoaded = false;
    ConnectionState m_connection = ConnectionState::unknown;
    bool m_lan = false;
    bool m_overlay = false;

    QLabel *m_roleIcon;
    QLabel *m_roleText;
    DiskRing *m_ring;
    QLabel *m_dot;
    std::optional<bool> m_dotOnline;
    QLabel *m_name;
    QLabel *m_overlayIcon;
    QLabel *m_lanIcon;
    QLabel *m_reach;
    QPushButton *m_acceptKey;
    QVBoxLayout *m_imageSlot;
    PictureLabel *m_image = nullptr;
    QString m_imageAsset;
    QLabel *m_free;
    QLabel *m_capacity;
    StatusChip *m_networkChip;
    QLabel *m_networkText;
    QLabel *m_wifiName;
    FadingText *m_wifiFading;
    StatusChip *m_bluetoothChip;
    QLabel *m_bluetoothText;
    QWidget *m_powerBar;
    RoundIconButton *m_restart;
    RoundIconButton *m_shutdown;
    UsageGauge *m_cpu;
    UsageGauge *m_mem;
    QLabel *m_cpuInfo;
    QLabel *m_ramCapacity;
    QList<QLabel *> m_rowLabels;
    QList<QLabel *> m_gaugeCaptions;
    QLabel *m_upFor;
    QLabel *m_totalUp;
    QLabel *m_cpuTemp;
    QLabel *m_traffic;
    FolderPanel *m_folders;
};

} // namespace varnok::ui
