#pragma once

#include <QObject>
#include <QString>

class QProcess;

namespace devstack {

// The demo video, made once with ffmpeg by our script and kept in the state
// folder. Without ffmpeg it says so once and there is no video.
class DemoVideo : public QObject {
    Q_OBJECT
public:
    explicit DemoVideo(QString path, QObject *parent = nullptr);
    ~DemoVideo() override;

    // Starts making it unless it is there already; `ready` follows either way.
    void ensure();
    QString path() const { return m_path; }
    bool isReady() const;

signals:
    void ready(const QString &path);
    void unavailable(const QString &reason);

private:
    QString m_path;
    QProcess *m_process = nullptr;
};

} // namespace devstack
