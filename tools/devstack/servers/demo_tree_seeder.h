#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace devstack {

// Fills a new server tree with believable content: each account's home with
// documents, pictures, an archive, a backup and an empty trash, and the shared
// folder. The demo video comes later (DemoVideo) and is placed by placeVideo.
class DemoTreeSeeder {
public:
    static void seed(const QString &root, const QStringList &homeNames, const QString &hostname);
    // Copies the video into each home's "Videos" and the shared "Movies".
    static void placeVideo(const QString &root, const QStringList &homeNames, const QString &videoPath);

    // A painted landscape; the seed varies colours and hills.
    static QImage landscape(const QSize &size, quint32 seed);

private:
    static void writeFile(const QString &path, const QByteArray &data);
    static void writePicture(const QString &path, const QSize &size, quint32 seed, const char *format);
};

} // namespace devstack
