#pragma once

#include <QString>
#include <optional>

namespace varnok {

namespace Validators {
// The registration form's check: an error text, or nothing when valid.
std::optional<QString> emailValidator(const QString &value);
} // namespace Validators

} // namespace varnok
