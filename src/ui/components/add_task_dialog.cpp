/*
 * Builds a modal card for entering download links and returns what was typed. The function show
 * wires the field and the chips and hands back the layer with a shared string; ask awaits the
 * layer's result and then reads that string. Enter and the download chip run the same shared
 * function, which stores the text before it finishes the layer.
 */
#include "components/add_task_dialog.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "widgets/chip_button.h"
#include "widgets/modal_layer.h"
#include "widgets/rounded_card.h"

#include <QApplication>
#include <QAbstractButton>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>

namespace varnok::ui {

namespace {

// One to five lines high; Enter downloads, Shift+Enter breaks the line.
class LinkField : public QPlainTextEdit {
public:
    explicit LinkField(std::function<void()> submit) : m_submit(std::move(submit))
    {
        setObjectName(QStringLiteral("addTaskField"));
        setFont(AsTheme::light().font(15));
        setPlaceholderText(QStringLiteral("HTTP FTP DHT BT"));
        // Tab moves on to the next control instead of typing a tab into the link.
        setTabChangesFocus(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        const AsTheme &theme = AsTheme::light();
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 10px; padding: 6px 8px; color: %3; }"
                                     "QPlainTextEdit:focus { border: 2px solid %4; }")
                          .arg(theme.fieldFill.name(), theme.fieldBorder.name(), theme.textColor.name(), theme.accent.name()));
        connect(this, &QPlainTextEdit::textChanged, this, &LinkField::fit);
        fit();
    }

    // Sets the height from the text. The document of a plain text edit measures its height in
    // lines, not pixels, so wrapped lines count as well. With three lines, a line spacing of 20
    // and a document margin of 4, the field is 3 * 20 + 2 * 4 + 18 = 86 pixels high.
    void fit()
    {
        const int lines = std::clamp(int(document()->size().height()), 1, 5);
        const int lineHeight = fontMetrics().lineSpacing();
        setFixedHeight(lines * lineHeight + 2 * int(document()->documentMargin()) + 18);
        // Up to five lines all fit, so the scroll bar is allowed only beyond that.
        setVerticalScrollBarPolicy(document()->size().height() > 5 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Covers both the main Return key and the keypad's Enter. With Shift held the event falls
        // through to the base class, which breaks the line.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !(event->modifiers() & Qt::ShiftModifier)) {
            m_submit();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    // A new width can wrap the text into a different number of lines, so the height is worked out
    // again once the base class has taken in the new size.
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fit();
    }

private:
    std::function<void()> m_submit;
};

} // namespace

AddTaskDialog::Shown AddTaskDialog::show(QWidget *context)
{
    const AsTheme &theme = AsTheme::light();
    auto *card = new RoundedCard(16);
    card->setObjectName(QStringLiteral("addTaskDialog"));
    card->setBorder(theme.hairline);
    const int windowWidth = context ? context->window()->width() : 900;
    // Three quarters of the window, but at least 320: a window of 900 gives 675, one of 400 would
    // give 300 and gets 320.
    card->setFixedWidth(std::max(320, windowWidth * 3 / 4));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(22, 20, 22, 22);
    column->setSpacing(14);

    // Shared with the caller, so the text can still be read after the dialog's widgets are gone.
    auto text = std::make_shared<QString>();
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    auto *paste = new ChipButton(QStringLiteral("paste"), localized("paste"), theme.chipNeutral, theme.chipNeutralText);
    paste->setObjectName(QStringLiteral("addTaskPaste"));
    auto *hint = new QLabel(localized("input-or-paste-link"));
    hint->setObjectName(QStringLiteral("addTaskHint"));
    hint->setFont(theme.font(15));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.muted.name()));
    auto *download = new ChipButton(QStringLiteral("download"), localized("download-act"), theme.accent, theme.onDark);
    download->setObjectName(QStringLiteral("addTaskDownload"));
    row->addWidget(paste);
    row->addWidget(hint, 1);
    row->addWidget(download);
    column->addLayout(row);

    // The field exists before the layer; its Enter reaches the layer through this.
    auto download_ = std::make_shared<std::function<void()>>([] {});
    // Looks the function up at each press, so it runs the body assigned below and not the empty
    // one it starts with.
    auto *field = new LinkField([download_] { (*download_)(); });
    column->addWidget(field);
    // Focus given to the card lands in the field, ready for typing.
    card->setFocusProxy(field);

    auto *layer = new ModalLayer(context, card, true);
    QPointer<ModalLayer> guard(layer);
    QPointer<LinkField> fieldGuard(field);
    *download_ = [guard, fieldGuard, text] {
        // The function can outlive the widgets, hence the guarded pointers. A finished layer is
        // left alone, so a second Enter cannot change the stored text.
        if (!guard || !fieldGuard || guard->isFinished())
            return;
        *text = fieldGuard->toPlainText();
        // Comes after the text is stored, since ask reads the string once the result is in.
        guard->finish(true);
    };
    // With the layer as context, the connection ends when the layer is destroyed.
    QObject::connect(download, &QAbstractButton::clicked, layer, [download_] { (*download_)(); });
    QObject::connect(paste, &QAbstractButton::clicked, layer, [fieldGuard] {
        const QString clip = QApplication::clipboard()->text();
        // An empty clipboard leaves what was typed; otherwise the clip replaces the whole text.
        if (fieldGuard && !clip.isEmpty()) {
            fieldGuard->setPlainText(clip);
            fieldGuard->moveCursor(QTextCursor::End);
            fieldGuard->setFocus();
        }
    });
    return {layer, text};
}

QCoro::Task<std::optional<QString>> AddTaskDialog::ask(QWidget *context)
{
    const Shown shown = show(context);
    // This copy keeps the string alive in the coroutine while it waits.
    const std::shared_ptr<QString> text = shown.text;
    QCoro::Task<std::optional<bool>> closed = shown.layer->result();
    const std::optional<bool> answer = co_await std::move(closed);
    // Both no answer and false count as a way out. An empty field closed with the download chip
    // still gives an empty string, not none, so callers have to tell the two apart.
    if (answer != true)
        co_return std::nullopt;
    co_return *text;
}

} // namespace varnok::ui
