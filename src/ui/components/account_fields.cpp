/*
 * Builds ready-made input fields for the account forms, each with its icon, its input mode and its
 * own check.
 */
#include "components/account_fields.h"

#include "utilities/validators.h"
#include "widgets/text_field.h"

#include <QLineEdit>

namespace varnok::ui {

TextField *AccountFields::email(const QString &objectName)
{
    // Created without a parent; the caller places it in a layout, which gives it an owner.
    auto *field = new TextField;
    field->setObjectName(objectName);
    field->setLeadingIcon(QStringLiteral("mail"));
    field->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    field->setValidator([](const QString &v) { return Validators::emailValidator(v); });
    return field;
}

TextField *AccountFields::password(const QString &objectName)
{
    auto *field = new TextField;
    field->setObjectName(objectName);
    field->setLeadingIcon(QStringLiteral("lock"));
    field->setPasswordMode(true);
    // No value means the input is accepted; a string is the error text. Only emptiness is checked
    // here.
    field->setValidator([](const QString &v) -> std::optional<QString> {
        if (v.isEmpty())
            return QStringLiteral("请输入密码");
        return std::nullopt;
    });
    return field;
}

} // namespace varnok::ui
