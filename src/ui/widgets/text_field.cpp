/*
 * Builds a form field from a caption label, a box holding the line edit, and an error label,
 * stacked in one column. The box is a plain widget: the field watches it through an event filter
 * and draws its border and fill there, from whether the error label shows, whether the edit has
 * focus and whether it is enabled. Whatever changes one of these therefore also calls update() on
 * the box. The validator runs only inside validate(), so its message stays as it was until the
 * next call.
 */
#include "widgets/text_field.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {
constexpr int kBoxHeight = 46;
} // namespace

TextField::TextField(QWidget *parent) : QWidget(parent)
{
    const AsTheme &theme = AsTheme::light();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_caption = new QLabel;
    m_caption->setFont(theme.font(13, 500));
    m_caption->setStyleSheet(QStringLiteral("color: #5A6472;"));
    m_caption->hide();
    column->addWidget(m_caption);

    m_box = new QWidget;
    m_box->setObjectName(QStringLiteral("textFieldBox"));
    m_box->setFixedHeight(kBoxHeight);
    m_box->installEventFilter(this);
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(14, 0, 6, 0);
    row->setSpacing(10);
    m_icon = new QLabel;
    m_icon->setFixedSize(20, 20);
    m_icon->hide();
    row->addWidget(m_icon);
    m_edit = new QLineEdit;
    m_edit->setFrame(false);
    m_edit->setFont(theme.font(15));
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: black; }"));
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    column->addWidget(m_box);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("textFieldError"));
    m_error->setFont(theme.font(12));
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    m_error->hide();
    column->addWidget(m_error);

    // Focus given to the field as a whole lands in the line edit.
    setFocusProxy(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
}

QString TextField::text() const
{
    return m_edit->text();
}

// QLineEdit reports textChanged for text set by code too, so this also emits the field's
// textChanged when the new text differs from the old.
void TextField::setText(const QString &text)
{
    m_edit->setText(text);
}

void TextField::setHint(const QString &hint)
{
    m_edit->setPlaceholderText(hint);
}

void TextField::setCaption(const QString &caption)
{
    m_caption->setText(caption);
    m_caption->setVisible(!caption.isEmpty());
}

void TextField::setLeadingIcon(const QString &iconName)
{
    m_icon->setPixmap(Assets::iconPixmap(iconName, AsTheme::light().fieldIcon, 20));
    m_icon->setVisible(!iconName.isEmpty());
}

// The eye button is made on the first call and stays from then on, even with the text showing. A
// click only emits eyeClicked; the text is hidden or shown when the owner calls this again with
// the other value.
void TextField::setPasswordMode(bool hidden)
{
    if (!m_eye) {
        m_eye = new QToolButton;
        m_eye->setObjectName(QStringLiteral("eyeButton"));
        m_eye->setCursor(Qt::PointingHandCursor);
        m_eye->setAutoRaise(true);
        m_eye->setFixedSize(34, 34);
        m_eye->setIconSize(QSize(20, 20));
        m_eye->setFocusPolicy(Qt::TabFocus);
        m_eye->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 17px; }"
                                            "QToolButton:hover { background: rgba(10,132,255,0.10); }"));
        static_cast<QHBoxLayout *>(m_box->layout())->addWidget(m_eye);
        connect(m_eye, &QToolButton::clicked, this, &TextField::eyeClicked);
    }
    m_hidden = hidden;
    m_edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    refreshEye();
}

// Needs m_eye, so call it only once setPasswordMode has made the button.
void TextField::refreshEye()
{
    // Grey while the text is hidden, blue while it shows.
    const QColor color = m_hidden ? AsTheme::light().fieldIconHidden : AsTheme::light().accent;
    m_eye->setIcon(Assets::icon(m_hidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility"), color, 20));
}

void TextField::setFieldEnabled(bool enabled)
{
    m_edit->setEnabled(enabled);
    if (m_eye)
        m_eye->setEnabled(enabled);
    // The box picks its fill by the edit's enabled state, so it has to be repainted here.
    m_box->update();
}

bool TextField::validate()
{
    // Without a validator each text is valid. Only the presence of a message decides, so an empty
    // one still counts as an error.
    const std::optional<QString> message = m_validator ? m_validator(m_edit->text()) : std::nullopt;
    m_error->setText(message.value_or(QString()));
    m_error->setVisible(message.has_value());
    m_box->update();
    return !message.has_value();
}

QString TextField::errorText() const
{
    return m_error->isVisible() ? m_error->text() : QString();
}

bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_focused = event->type() == QEvent::FocusIn;
        m_box->update();
    }
    if (watched == m_box && event->type() == QEvent::Paint) {
        QPainter p(m_box);
        p.setRenderHint(QPainter::Antialiasing);
        QColor border = AsTheme::light().fieldBorder;
        qreal width = 1;
        // An error outranks focus: a focused field with a message keeps the error colour.
        if (m_error->isVisible()) {
            border = AsTheme::light().fieldError;
            width = 1.5;
        } else if (m_focused) {
            border = AsTheme::light().accent;
            width = 1.5;
        }
        p.setPen(QPen(border, width));
        p.setBrush(m_edit->isEnabled() ? AsTheme::light().fieldFill : AsTheme::light().fieldFillDisabled);
        // The inset is half of the widest pen (1.5 / 2 = 0.75), so the stroke stays within the box
        // and is not cut off at its edges.
        p.drawRoundedRect(QRectF(m_box->rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
        // The event still goes on to the box; the edit and icon are its children and paint on top
        // of this background.
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace varnok::ui
