#pragma once

#include <QString>

#include <optional>

namespace varnok {

class KeyValueBox;

// What the client remembers of the user's sign-ins, all in the safe box: the
// account's e-mail and password (when the user asks), the address the login
// page prefills after a registration or reset request, the logout flag, and
// per server the SSH name and password. The keys are the ones earlier
// versions wrote, so boxes of existing installations keep working. Writes
// throw the box's StateError when it cannot be written.
class Credentials {
public:
    explicit Credentials(KeyValueBox &box);

    // The remembered account sign-in; the address stays after a sign-out, the password does not.
    struct Login {
        std::optional<QString> email;
        std::optional<QString> password;
    };
    Login rememberedLogin() const;
    void rememberLogin(const QString &email, const QString &password);
    // A sign-out: the login page must not sign in by itself, the address is kept.
    void forgetPassword();
    // The user emptied the address: neither it nor the prefilled one comes back.
    void forgetLogin();

    // The address a registration or reset request was for ("" when none).
    QString userEmail() const;
    void rememberUserEmail(const QString &email);

    bool loggedOut() const;
    void setLoggedOut(bool loggedOut);

    // A server's SSH sign-in, kept only while its remember flag is on.
    struct Ssh {
        std::optional<QString> name;
        std::optional<QString> password;
    };
    std::optional<Ssh> rememberedSsh(const QString &serverId) const;
    void rememberSsh(const QString &serverId, const QString &name, const QString &password);
    // Also turns the server's remember flag off.
    void forgetSsh(const QString &serverId);

private:
    KeyValueBox &m_box;
};

} // namespace varnok
