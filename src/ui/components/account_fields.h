#pragma once

#include <QString>

namespace varnok::ui {

class TextField;

// The e-mail and password fields the account pages share.
namespace AccountFields {
// Mail icon, e-mail keyboard, the e-mail validator.
TextField *email(const QString &objectName);
// Lock icon, hidden text with the eye button, "请输入密码" when empty.
TextField *password(const QString &objectName);
} // namespace AccountFields

} // namespace varnok::ui
