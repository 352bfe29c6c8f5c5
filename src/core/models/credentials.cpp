/*
 * Reads and writes remembered sign-ins as separate entries of one key-value box, the account's
 * under fixed keys and the SSH ones under the server id plus a suffix. Nothing is cached, so each
 * read asks the box again. SSH entries count only while the remember flag beside them is true.
 */
#include "models/credentials.h"

#include "services/boxes/key_value_box.h"

namespace varnok {

namespace {

// Stored names from earlier versions: never rename them.
const QString kUserEmail = QStringLiteral("user_email");
const QString kLoginEmail = QStringLiteral("login-email");
const QString kLoginPwd = QStringLiteral("login-pwd");
const QString kLogout = QStringLiteral("logout");
// Per server, after its id.
const QString kSshNameSuffix = QStringLiteral("-ssh-name");
const QString kSshAuthSuffix = QStringLiteral("-ssh-auth");
const QString kSshRememberSuffix = QStringLiteral("-ssh-remember");

} // namespace

Credentials::Credentials(KeyValueBox &box) : m_box(box) {}

Credentials::Login Credentials::rememberedLogin() const
{
    // The two fields are read apart, so an address may come back without a password, as after
    // forgetPassword.
    return Login{m_box.readText(kLoginEmail), m_box.readText(kLoginPwd)};
}

void Credentials::rememberLogin(const QString &email, const QString &password)
{
    m_box.write(kLoginEmail, email);
    m_box.write(kLoginPwd, password);
}

void Credentials::forgetPassword()
{
    m_box.remove(kLoginPwd);
}

void Credentials::forgetLogin()
{
    // The logout flag is a separate entry and stays as it is.
    m_box.remove(kUserEmail);
    m_box.remove(kLoginEmail);
    m_box.remove(kLoginPwd);
}

QString Credentials::userEmail() const
{
    return m_box.readText(kUserEmail).value_or(QString());
}

void Credentials::rememberUserEmail(const QString &email)
{
    m_box.write(kUserEmail, email);
}

bool Credentials::loggedOut() const
{
    // A box that has no flag yet counts as not logged out.
    return m_box.readBool(kLogout).value_or(false);
}

void Credentials::setLoggedOut(bool loggedOut)
{
    m_box.write(kLogout, loggedOut);
}

std::optional<Credentials::Ssh> Credentials::rememberedSsh(const QString &serverId) const
{
    if (!m_box.readBool(serverId + kSshRememberSuffix).value_or(false))
        return std::nullopt;
    return Ssh{m_box.readText(serverId + kSshNameSuffix), m_box.readText(serverId + kSshAuthSuffix)};
}

void Credentials::rememberSsh(const QString &serverId, const QString &name, const QString &password)
{
    m_box.write(serverId + kSshNameSuffix, name);
    m_box.write(serverId + kSshAuthSuffix, password);
    // Written last: if a write above throws, a server that was not remembered before stays so.
    m_box.write(serverId + kSshRememberSuffix, true);
}

void Credentials::forgetSsh(const QString &serverId)
{
    m_box.remove(serverId + kSshNameSuffix);
    m_box.remove(serverId + kSshAuthSuffix);
    // Stored as false, not removed; rememberedSsh treats a missing flag the same way.
    m_box.write(serverId + kSshRememberSuffix, false);
}

} // namespace varnok
