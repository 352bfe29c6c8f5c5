/*
 * Drives the sshfs install dialog twice: once built by hand from the Windows probe's prompt, once
 * opened by promptInstallSSHFS on a Linux platform whose fuse device does not exist. The first
 * test copies the command twice, counts the notices, waits for them to vanish and then closes the
 * dialog; the second reads the prompt back from the opened dialog. Both save screenshots, on which
 * no check depends.
 */
#include "components/sshfs_install_dialog.h"
#include "fixtures/test_support.h"
#include "platform/linux_platform.h"
#include "platform/linux_sshfs_probe.h"
#include "platform/windows_sshfs_probe.h"
#include "utilities/async.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
void saveScreenshot(QWidget *w, const QString &name)
{
    const QString dir = buildDir() + QStringLiteral("/screenshots");
    // Saving does not create folders, and its result is ignored, so without this the picture would
    // be lost and no test would fail.
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QList<QFrame *> visibleNotices(QWidget *host)
{
    QList<QFrame *> out;
    for (QFrame *f : host->findChildren<QFrame *>(QStringLiteral("sshfsCopiedNotice")))
        if (f->isVisible())
            out << f;
    return out;
}
} // namespace

TEST(SshfsInstallDialog, CopyTwiceShowsTwoNoticesAndOkCloses)
{
    QWidget page;
    page.resize(900, 650);
    page.show();
    SshfsInstallPrompt prompt = WindowsSshfsProbe().installPrompt();
    // Both clicks and the count of notices have to fit into these 400 ms; the 3 s wait further
    // down then leaves ample time for them to vanish.
    prompt.noticeDuration = std::chrono::milliseconds(400);
    auto *dialog = new SshfsInstallDialog(prompt, &page);
    // Needs a dialog made with new, as Qt deletes it on close. The alive pointer at the end turns
    // null through this.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, unlike exec(), so the test can go on to click.
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    auto *content = dialog->findChild<QLabel *>(QStringLiteral("sshfsInstallContent"));
    ASSERT_TRUE(content);
    EXPECT_EQ(content->text(), QStringLiteral("请在 PowerShell 中执行以下指令安装：\n\nwinget install SSHFS-Win.SSHFS-Win\n"));
    EXPECT_TRUE(content->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("sshfsInstallTitle"))->text(), QStringLiteral("检测到系统组件缺失"));
    saveScreenshot(dialog, QStringLiteral("sshfs_install_dialog"));

    QApplication::clipboard()->clear();
    auto *copy = dialog->findChild<QPushButton *>(QStringLiteral("sshfsInstallCopy"));
    QTest::mouseClick(copy, Qt::LeftButton);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("winget install SSHFS-Win.SSHFS-Win"));
    const auto notices = visibleNotices(&page);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0]->width(), 300);
    EXPECT_NE(notices[0]->y(), notices[1]->y());
    EXPECT_TRUE(notices[0]->findChildren<QLabel *>().last()->text() == QStringLiteral("Command copied to Clipboard."));
    saveScreenshot(&page, QStringLiteral("sshfs_install_dialog_copied"));
    EXPECT_TRUE(dialog->isVisible());
    // Each notice goes after its time.
    EXPECT_TRUE(waitUntil([&] { return visibleNotices(&page).isEmpty(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(dialog->isVisible());

    const QPointer<SshfsInstallDialog> alive(dialog);
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("sshfsInstallOk")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
}

TEST(SshfsInstallDialog, PromptOpensOverThePageWhenSshfsIsMissing)
{
    auto linuxPlatform = std::make_unique<LinuxPlatform>();
    auto probe = std::make_unique<LinuxSshfsProbe>();
    probe->fuseDevice = QStringLiteral("/nonexistent/fuse");
    linuxPlatform->setSshfs(std::move(probe));
    // The prompt call below is handed just the page, so the platform has to be in place by then.
    // Declared before the page, the globals also outlive it and the dialog.
    TestGlobals globals(TestGlobals::Options{false, std::move(linuxPlatform)});

    QWidget page;
    page.resize(900, 650);
    page.show();
    // The task ends with true while the dialog is still open, which lets the lines below find and
    // read it.
    EXPECT_TRUE(blockOn(SshfsInstallDialog::promptInstallSSHFS(&page)));
    auto *dialog = page.findChild<SshfsInstallDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->prompt().copyText, QStringLiteral("sudo apt-get install sshfs fuse3"));
    saveScreenshot(dialog, QStringLiteral("sshfs_install_dialog_linux"));
    dialog->accept();
}
