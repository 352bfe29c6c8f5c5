/*
 * Paints and writes a fixed set of sample files below a given root. `seed` builds one folder per
 * name under `home/`, then the shared `home/public`, and sends its files through writeFile or
 * writePicture, which create parent folders as needed. The pictures come from a repeatable painter
 * fed by a counter that starts at the host name's hash and runs on through all the homes. No state
 * is kept between calls. placeVideo makes the folders it needs itself, so it does not depend on an
 * earlier `seed`.
 */
#include "demo_tree_seeder.h"

#include "simple_pdf.h"
#include "zip_archive.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace devstack {

// Parents are created first because QFile does not make missing folders. WriteOnly truncates, so
// seeding over an existing tree replaces these files rather than appending to them. A file that
// cannot be opened is passed over without a report.
void DemoTreeSeeder::writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

// Paints back to front: sky, sun, then three layers of hills. All variety comes from one seeded
// generator, so the same size and seed repeat the picture, and adding or reordering a random draw
// changes everything drawn after it.
QImage DemoTreeSeeder::landscape(const QSize &size, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = size.width();
    const int h = size.height();
    const int hue = int(random.bounded(360));

    QLinearGradient sky(0, 0, 0, h * 0.65);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 200));
    // Hue is a circle and fromHsv accepts at most 359, hence the modulo: a hue of 350 gives a
    // horizon of 20.
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 250));
    p.fillRect(image.rect(), sky);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 236, 170));
    const double sunX = w * (0.2 + 0.6 * random.generateDouble());
    p.drawEllipse(QPointF(sunX, h * 0.25), h * 0.08, h * 0.08);

    // Later layers look nearer: they start lower, at 0.50, 0.62 and 0.74 of the height, and get
    // darker, with values 150, 115 and 80. Dividing by layer + 1 flattens the front hills so that
    // those behind stay in view.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hills;
        const double base = h * (0.5 + 0.12 * layer);
        hills.moveTo(0, h);
        hills.lineTo(0, base);
        // bounded(4) yields 0 to 3, so a layer has 3 to 6 hills.
        const int peaks = 3 + int(random.bounded(4));
        for (int i = 1; i <= peaks; ++i) {
            const double x = w * i / double(peaks);
            const double peak = base - h * (0.08 + 0.18 * random.generateDouble()) / (layer + 1);
            // The control point lies halfway along the hill: with w = 1200 and 3 peaks, the first
            // curve ends at x = 400 and is pulled up at x = 200. The last one ends exactly at w,
            // where the outline drops to the bottom corner.
            hills.quadTo(x - w / (2.0 * peaks), peak, x, base - h * 0.02 * random.generateDouble());
        }
        hills.lineTo(w, h);
        hills.closeSubpath();
        p.setBrush(QColor::fromHsv((hue + 150 + layer * 12) % 360, 90 + layer * 40, 150 - layer * 35));
        p.drawPath(hills);
    }
    return image;
}

void DemoTreeSeeder::writePicture(const QString &path, const QSize &size, quint32 seed, const char *format)
{
    QDir().mkpath(QFileInfo(path).path());
    landscape(size, seed).save(path, format, 88);
}

void DemoTreeSeeder::seed(const QString &root, const QStringList &homeNames, const QString &hostname)
{
    const QDir tree(root);
    // Every picture takes the next number, six per home, so with two homes the shared folder
    // begins at the hash + 12. Inserting a picture changes the look of all later ones.
    quint32 seed = qHash(hostname);
    for (const QString &name : homeNames) {
        const QString home = tree.filePath(QStringLiteral("home/") + name);
        writeFile(home + QStringLiteral("/Documents/notes.txt"),
                  "Shopping: milk, bread, coffee\n"
                  "Call the plumber on Tuesday\n"
                  "Back up the phone photos to " + hostname.toUtf8() + "\n");
        writeFile(home + QStringLiteral("/Documents/report-2024.pdf"),
                  SimplePdf::make(QStringLiteral("Household report 2024"),
                                  {QStringLiteral("Energy use fell by 12 percent."),
                                   QStringLiteral("The new server keeps all family photos."),
                                   QStringLiteral("Backups run every night at 02:00.")}));
        writeFile(home + QStringLiteral("/Documents/budget.csv"),
                  "month,income,spending\nJanuary,4200,3100\nFebruary,4200,2950\nMarch,4350,3300\n");
        writePicture(home + QStringLiteral("/Pictures/sunrise.jpg"), {1600, 1067}, seed++, "JPEG");
        writePicture(home + QStringLiteral("/Pictures/valley.png"), {1200, 800}, seed++, "PNG");
        writePicture(home + QStringLiteral("/Pictures/portrait.jpg"), {800, 1200}, seed++, "JPEG");
        writePicture(home + QStringLiteral("/Pictures/Holidays/beach.jpg"), {1920, 1080}, seed++, "JPEG");
        writePicture(home + QStringLiteral("/Pictures/Holidays/lake.jpg"), {1280, 960}, seed++, "JPEG");
        // Stays empty until placeVideo copies the film in.
        QDir().mkpath(home + QStringLiteral("/Videos"));
        // Names beyond ASCII, as families write them.
        writeFile(home + QStringLiteral("/Music/R\u00eaverie \u591c\u66f2/\u66f2\u76ee.m3u"),
                  QStringLiteral("#EXTM3U\n#EXTINF:214,Clair de lune\nclair-de-lune.flac\n").toUtf8());
        writeFile(home + QStringLiteral("/Music/\u65e9\u6668 caf\u00e9.txt"), "Songs for the morning.\n");
        ZipArchive archive;
        archive.add(QStringLiteral("readme.txt"), "Old project files, kept for reference.\n");
        archive.add(QStringLiteral("data/values.csv"), "a,b\n1,2\n3,4\n");
        writeFile(home + QStringLiteral("/Downloads/old-project.zip"), archive.bytes());
        writeFile(home + QStringLiteral("/.settings.json"), "{\"theme\": \"light\"}\n");
        writeFile(home + QStringLiteral("/.backup/phone-2024-05/contacts.vcf"),
                  "BEGIN:VCARD\nVERSION:3.0\nFN:Alex Example\nTEL:+1-555-0100\nEND:VCARD\n");
        writePicture(home + QStringLiteral("/.backup/phone-2024-05/IMG_0001.jpg"), {1024, 768}, seed++, "JPEG");
        // DirApi::remove names `.trash` under the account's home as the place for removed items.
        QDir().mkpath(home + QStringLiteral("/.trash"));
    }
    const QString shared = tree.filePath(QStringLiteral("home/public"));
    writeFile(shared + QStringLiteral("/Readme.txt"), "Everyone in the family can read and add files here.\n");
    writeFile(shared + QStringLiteral("/family-recipes.pdf"),
              SimplePdf::make(QStringLiteral("Family recipes"),
                              {QStringLiteral("Pancakes: flour, milk, eggs, a pinch of salt."),
                               QStringLiteral("Tomato soup: tomatoes, onion, garlic, basil.")}));
    writePicture(shared + QStringLiteral("/Shared Photos/group.jpg"), {1600, 900}, seed++, "JPEG");
    writePicture(shared + QStringLiteral("/Shared Photos/garden.jpg"), {1200, 900}, seed++, "JPEG");
    QDir().mkpath(shared + QStringLiteral("/Movies"));
    ZipArchive tools;
    tools.add(QStringLiteral("install-notes.txt"), "Unpack and run the installer.\n");
    writeFile(shared + QStringLiteral("/software.zip"), tools.bytes());
    QDir().mkpath(tree.filePath(QStringLiteral("media")));
}

// Makes a full copy for each home and one for the shared folder, so two homes give three files.
void DemoTreeSeeder::placeVideo(const QString &root, const QStringList &homeNames, const QString &videoPath)
{
    const QDir tree(root);
    const QString name = QStringLiteral("Big Sky (demo).mkv");
    QStringList targets{tree.filePath(QStringLiteral("home/public/Movies/") + name)};
    // The two-argument arg() fills both places in one pass, so a percent sign in a home name is
    // not expanded again.
    for (const QString &home : homeNames)
        targets.append(tree.filePath(QStringLiteral("home/%1/Videos/%2").arg(home, name)));
    for (const QString &target : targets) {
        QDir().mkpath(QFileInfo(target).path());
        // A file already there is kept, which makes repeated calls cheap.
        if (!QFileInfo::exists(target))
            QFile::copy(videoPath, target);
    }
}

} // namespace devstack
