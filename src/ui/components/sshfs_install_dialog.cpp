/*
 * Shows install instructions in a modal dialog and offers coroutines that open it through the
 * checker. promptInstallSSHFS gives the checker a callback that builds and opens the dialog;
 * promptInstallSSHFSAndWait runs that first, then finds the dialog among the page's children and
 * polls until it is gone. Inside the dialog, Copy fills the clipboard and floats a short notice,
 * while OK closes. The texts, and the notice's width and duration, come from the prompt.
 */
#include "components/sshfs_install_dialog.h"

#include "app/as_theme.h"
#include "services/sshfs_checker.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace varnok::ui {

namespace {

enum class Glyph { warning, copy, check };

// Our own small icons, drawn at the screen's pixel ratio.
QPixmap glyph(Glyph kind, const QColor &color, int size, qreal ratio)
{
    // Counted in device pixels: size 18 at ratio 2 gives 36 by 36. Once the ratio is set, the
    // painter still works in 18 units, so the shapes below need no scaling.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap starts with undefined content.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    switch (kind) {
    case Glyph::warning: {
        QPainterPath triangle;
        // Points are fractions of the size, so the drawing scales with it: at 28 the tip is at 14,
        // 1.68.
        triangle.moveTo(s / 2, s * 0.06);
        triangle.lineTo(s * 0.96, s * 0.9);
        triangle.lineTo(s * 0.04, s * 0.9);
        triangle.closeSubpath();
        p.fillPath(triangle, color);
        p.setPen(QPen(Qt::white, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s * 0.36), QPointF(s / 2, s * 0.6));
        // The round cap turns this point into a dot as wide as the pen.
        p.drawPoint(QPointF(s / 2, s * 0.76));
        break;
    }
    case Glyph::copy:
        p.setPen(QPen(color, s * 0.09));
        p.drawRoundedRect(QRectF(s * 0.3, s * 0.3, s * 0.55, s * 0.6), s * 0.08, s * 0.08);
        // Just the left and top edges of a second sheet behind the first.
        p.drawPolyline(QPolygonF({QPointF(s * 0.15, s * 0.7), QPointF(s * 0.15, s * 0.1), QPointF(s * 0.65, s * 0.1)}));
        break;
    case Glyph::check:
        p.setPen(QPen(color, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(s * 0.15, s * 0.52), QPointF(s * 0.4, s * 0.76), QPointF(s * 0.86, s * 0.26)}));
        break;
    }
    return pixmap;
}
} // namespace

SshfsInstallDialog::SshfsInstallDialog(SshfsInstallPrompt prompt, QWidget *parent)
    : QDialog(parent), m_prompt(std::move(prompt))
{
    setObjectName(QStringLiteral("sshfsInstallDialog"));
    setWindowTitle(m_prompt.title);
    setModal(true);
    const qreal ratio = devicePixelRatioF();

    auto *icon = new QLabel(this);
    icon->setPixmap(glyph(Glyph::warning, AsTheme::light().caution, 28, ratio));
    auto *title = new QLabel(m_prompt.title, this);
    title->setObjectName(QStringLiteral("sshfsInstallTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *titleRow = new QHBoxLayout;
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);

    auto *content = new QLabel(m_prompt.content, this);
    content->setObjectName(QStringLiteral("sshfsInstallContent"));
    content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    content->setWordWrap(true);

    auto *copy = new QPushButton(QIcon(glyph(Glyph::copy, palette().buttonText().color(), 18, ratio)), m_prompt.copyButton, this);
    copy->setObjectName(QStringLiteral("sshfsInstallCopy"));
    // Push buttons in a dialog are auto-default, so Enter on a focused Copy would press it. With
    // this off, Enter goes to OK.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, &SshfsInstallDialog::copyCommand);
    auto *ok = new QPushButton(QIcon(glyph(Glyph::check, palette().buttonText().color(), 18, ratio)), m_prompt.okButton, this);
    ok->setObjectName(QStringLiteral("sshfsInstallOk"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);
    layout->addLayout(titleRow);
    layout->addWidget(content);
    layout->addLayout(buttons);
    // Leaves at least 60 on each side of the notice when it is shown over the dialog itself.
    setMinimumWidth(m_prompt.noticeWidth + 120);
}

// Copies copyText, not the content on show, and leaves the dialog open.
void SshfsInstallDialog::copyCommand()
{
    QGuiApplication::clipboard()->setText(m_prompt.copyText);
    showCopiedNotice();
}

void SshfsInstallDialog::showCopiedNotice()
{
    // Floating over the page behind the dialog, like a snack bar; over the
    // dialog itself when it has no page.
    QWidget *host = parentWidget() ? parentWidget()->window() : this;
    auto *notice = new QFrame(host);
    notice->setObjectName(QStringLiteral("sshfsCopiedNotice"));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setStyleSheet(QStringLiteral("#sshfsCopiedNotice { background: #323232; border-radius: 6px; }"
                                         "#sshfsCopiedNotice QLabel { color: white; }"));
    auto *check = new QLabel(notice);
    check->setPixmap(glyph(Glyph::check, AsTheme::light().success, 18, devicePixelRatioF()));
    auto *text = new QLabel(m_prompt.copiedNotice, notice);
    text->setAlignment(Qt::AlignCenter);
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(check);
    row->addWidget(text, 1);
    // The size has to be settled here, since the position below is worked out from it.
    notice->setFixedWidth(m_prompt.noticeWidth);
    notice->adjustSize();

    // Each press shows its own notice, stacked above the ones still shown.
    int stacked = 0;
    for (QFrame *other : host->findChildren<QFrame *>(QStringLiteral("sshfsCopiedNotice"), Qt::FindDirectChildrenOnly))
        if (other != notice && other->isVisible())
            ++stacked;
    const int x = (host->width() - notice->width()) / 2;
    // A slot is the notice's height plus 12. In a host 600 high with notices of 40, the first sits
    // at 548 and the next, with one still shown, at 496.
    const int y = host->height() - (notice->height() + 12) * (stacked + 1);
    notice->move(x, y);
    notice->show();
    notice->raise();
    // The notice is the timer's context, so the timer lapses if the host is destroyed and takes
    // the notice along. Over a page, the notice outlasts the dialog.
    QTimer::singleShot(m_prompt.noticeDuration, notice, &QWidget::close);
}

QCoro::Task<bool> SshfsInstallDialog::promptInstallSSHFS(QWidget *page)
{
    const QPointer<QWidget> target(page);
    // The page may go while the check is awaited, so the callback holds a QPointer and not the
    // bare pointer.
    SSHFSChecker::ShowPrompt show = [target](const SshfsInstallPrompt &prompt) {
        auto *dialog = new SshfsInstallDialog(prompt, target);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // open does not wait for the dialog to close, which is why promptInstallSSHFSAndWait has
        // to poll.
        dialog->open();
    };
    co_return co_await SSHFSChecker::promptInstallSSHFS(page, show);
}

QCoro::Task<> SshfsInstallDialog::promptInstallSSHFSAndWait(QWidget *page)
{
    const QPointer<QWidget> target(page);
    QCoro::Task<bool> prompted = promptInstallSSHFS(page);
    const bool opened = co_await std::move(prompted);
    // The page is tested again after the wait, since findChild below needs it.
    if (!opened || !target)
        co_return;
    // OK, Esc and the title bar all close the dialog; it may also go with its
    // page. Looked at a few times a second, only while the prompt shows.
    const QPointer<SshfsInstallDialog> dialog = target->findChild<SshfsInstallDialog *>();
    // The dialog deletes itself on close, which empties the QPointer; either test ends the loop,
    // about 200 ms after the close at the latest. If no dialog was found, there is no wait.
    while (dialog && dialog->isVisible()) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(200));
        co_await std::move(pause);
    }
}

} // namespace varnok::ui
