#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace varnok::ui {

// A form field: an optional caption, a rounded input with an optional
// leading icon, and the validator's message below it.
class TextField : public QWidget {
    Q_OBJECT
public:
    using Validator = std::function<std::optional<QString>(const QString &)>;

    explicit TextField(QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);
    void setHint(const QString &hint);
    void setCaption(const QString &caption);
    void setLeadingIcon(const QString &iconName);
    void setValidator(Validator validator) { m_validator = std::move(validator); }
    // Hidden text with an eye button at the end; the button tells its clicks.
    void setPasswordMode(bool hidden);
    bool isPasswordHidden() const { return m_hidden; }
    QToolButton *eyeButton() const { return m_eye; }
    void setFieldEnabled(bool enabled);

    // Runs the validator and shows its message; true when valid.
    bool validate();
    QString errorText() const;

signals:
    void textChanged(const QString &text);
    void eyeClicked();
    void submitted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshEye();

    QLabel *m_caption;
    QWidget *m_box;
    QLabel *m_icon;
    QLineEdit *m_edit;
    QToolButton *m_eye = nullptr;
    QLabel *m_error;
    Validator m_validator;
    bool m_hidden = false;
    bool m_focused = false;
};

} // namespace varnok::ui
