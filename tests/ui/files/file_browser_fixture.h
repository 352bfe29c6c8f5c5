#pragma once

#include "ui_test.h"

#include "home_server_config.h"
#include "platform/file_opener.h"

#include <QTemporaryDir>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace devstack { class HomeServer; }
namespace varnok { class Server; class PathItem; }
namespace varnok::ui { class FileSysPage; class PathItemListView; class FolderSelect; }
class QMenu;

// Opening local files only records what would open.
class RecordingOpener : public FileOpener {
public:
    QCoro::Task<OpenOutcome> open(QString localPath) override
    {
        opened.append(localPath);
        co_return OpenOutcome{true, QStringLiteral("done"), QStringLiteral("done")};
    }
    QString downloadsFolder() const override { return downloads; }
    QStringList opened;
    QString downloads;
};

// The file page of one server, served by a simulated home server whose
// portal goes through the devstack (request log and faults). The user's
// home on it is "/home/0a1b2c3d".
class FileBrowserTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<Server> startServer();
    // The page at a folder, once its first listing is shown.
    FileSysPage *openPage(const QString &folder, QSize size = {900, 650});
    FileSysPage *page() const;
    PathItemListView *list() const;
    bool waitListed(std::chrono::milliseconds timeout = std::chrono::seconds(8)) const;
    // Names of the shown rows, in order.
    QStringList rowNames() const;
    std::shared_ptr<PathItem> row(const QString &name) const;
    void clickRow(const QString &name);
    // Opens a row's context menu and picks an entry by object name.
    void pickFromRowMenu(const QString &name, const QString &entry);
    QMenu *openMenu(const QString &objectName) const;
    void pickFromPageMenu(const QString &entry);
    // A screenshot of the frame with a popup (a menu) drawn where it shows.
    void screenshotWithPopup(const QString &name, QWidget *popup) const;

    // Files on the server, by server path.
    void makeFolder(const QString &path);
    void makeFile(const QString &path, qint64 size = 16, const QByteArray &fill = "x");
    void makePicture(const QString &path, QColor color);
    bool existsOnServer(const QString &path) const;
    void addPeerFault(const QString &prefix, int status, int count = 1, int lateAnswerMs = 0, bool drop = false);

    QString home() const { return QStringLiteral("/home/0a1b2c3d"); }

    QTemporaryDir peerDir;
    QTemporaryDir localDir;
    std::unique_ptr<HomeServer> peer;
    std::shared_ptr<Server> server;
    RecordingOpener *opener = nullptr;
};
