/*
 * Keeps a simulated machine's state in members that step() moves on and the getters only read, so
 * the figures hold still between steps, and one seed gives one repeatable sequence.
 */
#pragma once

#include <QRandomGenerator>
#include <QString>

namespace devstack {

// Figures of a small machine that drift a little every second.
class SystemMetrics {
public:
    explicit SystemMetrics(quint32 seed);

    void step();
    double cpuLoad() const { return m_cpu; }
    double cpuTemp() const { return m_temp; }
    double boardTemp() const { return m_boardTemp; }
    double memLoad() const { return m_mem; }
    QString trafficDown() const { return rateText(m_down); }
    QString trafficUp() const { return rateText(m_up); }

    static QString rateText(double bytesPerSecond);

private:
    double drift(double value, double step, double low, double high);

    QRandomGenerator m_random;
    double m_cpu = 8.0;
    double m_temp = 44.0;
    double m_boardTemp = 39.0;
    double m_mem = 31.0;
    // Bytes per second, as rateText() expects: 180000 reads "175.8 KB/s".
    double m_down = 180000.0;
    double m_up = 24000.0;
};

} // namespace devstack
