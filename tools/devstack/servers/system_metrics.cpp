/*
 * Random-walks a set of machine figures, one small move per step() call, with the CPU load moved
 * first because the temperature is computed from it, and the board temperature from that in turn.
 */
#include "system_metrics.h"

#include <algorithm>

namespace devstack {

SystemMetrics::SystemMetrics(quint32 seed) : m_random(seed) {}

double SystemMetrics::drift(double value, double step, double low, double high)
{
    value += (m_random.generateDouble() * 2.0 - 1.0) * step;
    return std::clamp(value, low, high);
}

void SystemMetrics::step()
{
    // A new load of 8 makes the temperature target 40.8, so 44 moves by -0.64, plus up to 0.5
    // either way.
    m_cpu = drift(m_cpu, 6.0, 1.5, 92.0);
    // The temperature follows the load slowly.
    m_temp = std::clamp(m_temp + (38.0 + m_cpu * 0.35 - m_temp) * 0.2 + (m_random.generateDouble() - 0.5), 30.0, 85.0);
    m_boardTemp = std::clamp(m_temp - 5.0 + (m_random.generateDouble() - 0.5), 25.0, 80.0);
    m_mem = drift(m_mem, 1.5, 12.0, 88.0);
    m_down = drift(m_down, 400000.0, 0.0, 12.0e6);
    m_up = drift(m_up, 60000.0, 0.0, 2.0e6);
}

QString SystemMetrics::rateText(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / (1024.0 * 1024.0), 0, 'f', 1);
    if (bytesPerSecond >= 1024.0)
        return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
    // The cast cuts the fraction: 1023.9 gives "1023 B/s".
    return QStringLiteral("%1 B/s").arg(qint64(bytesPerSecond));
}

} // namespace devstack
