#include "utilities/validators.h"

#include <QRegularExpression>

namespace varnok {

namespace Validators {

std::optional<QString> emailValidator(const QString &value)
{
    if (value.trimmed().isEmpty())
        return QStringLiteral("请输入邮箱地址");
    // Anchored at the start only: trailing text after a match is accepted.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9.a-zA-Z0-9.!#$%&'*+-/=?^_`{|}~]+@[a-zA-Z0-9]+\\.[a-zA-Z]+"));
    if (!pattern.match(value).hasMatch())
        return QStringLiteral("请输入有效邮箱地址");
    return std::nullopt;
}

} // namespace Validators

} // namespace varnok
