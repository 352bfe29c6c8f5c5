/*
 * Shows an alert with the mounted path and, when the copy button is chosen, puts that path on the
 * clipboard.
 */
#include "components/mounted_folder_notice.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "utilities/async.h"
#include "widgets/alert_dialog.h"
#include "widgets/modal_layer.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>

namespace varnok::ui {

void MountedFolderNotice::show(QWidget *context, const QString &point)
{
    // The task runs on its own, so show() returns while the alert is still open.
    startDetached(ask(context, point));
}

// The path is taken by value: the coroutine still needs it after the await, when the caller's
// string may be gone.
QCoro::Task<> MountedFolderNotice::ask(QWidget *context, QString point)
{
    AlertContent alert;
    alert.objectName = QStringLiteral("mountedFolderNotice");
    alert.titleIcon = Assets::iconPixmap(QStringLiteral("folder_open"), AsTheme::light().accent, 26);
    alert.title = localized("mounted-folder-title");
    alert.content = localized("mounted-folder-no-opener").arg(QDir::toNativeSeparators(point));
    alert.actions = {AlertAction{localized("copy-path"), true, QStringLiteral("copyMountedPath"), true},
                     AlertAction{localized("confirm"), false, QStringLiteral("mountedFolderOk"), false}};
    ModalLayer *dialog = AlertDialog::show(context, alert);
    const std::optional<bool> answer = co_await dialog->result();
    // Confirming or giving no answer leaves the clipboard as it was.
    if (answer == true)
        QGuiApplication::clipboard()->setText(QDir::toNativeSeparators(point));
}

} // namespace varnok::ui
