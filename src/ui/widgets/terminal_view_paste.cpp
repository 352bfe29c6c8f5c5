// Pasting into the terminal: a shell that does not mark pastes runs each
// pasted line as it arrives, so several lines are shown for a yes or no first.
#include "widgets/terminal_view.h"

#include "app/localizations.h"
#include "terminal/pasted_text.h"
#include "utilities/async.h"
#include "widgets/confirm_dialog.h"

namespace varnok::ui {

void TerminalView::pasteText(const QString &text)
{
    if (text.isEmpty() || !m_terminal || m_askingToPaste)
        return;
    if (!m_terminal->bracketedPaste() && PastedText::holdsLineEnds(text)) {
        startDetached(askBeforePasting(text));
        return;
    }
    pasteNow(text);
}

void TerminalView::pasteNow(const QString &text)
{
    setScrollOffset(0);
    m_terminal->paste(text);
}

QCoro::Task<> TerminalView::askBeforePasting(QString text)
{
    QPointer self(this);
    m_askingToPaste = true;
    const QString question = localized("paste-several-lines") + QStringLiteral("\n\n") + PastedText::preview(text);
    QCoro::Task<bool> asked = confirmDialog(this, question);
    const bool yes = co_await std::move(asked);
    if (!self)
        co_return;
    m_askingToPaste = false;
    if (yes && m_terminal)
        pasteNow(text);
    setFocus();
}

} // namespace varnok::ui
