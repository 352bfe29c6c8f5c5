/*
 * Works the login page by typing and clicking, then checks what was stored, sent and shown. The
 * page reads its remembered values from safeBox as it opens, so tests write them before openApp:
 * user_email only prefills the address, while login-email with login-pwd makes the page sign in by
 * itself. Results come later through the event loop, so a test waits for the new location or the
 * snack before it checks anything else. The request counts tell whether the form check, the
 * retries or the automatic sign-in sent anything.
 */
#include "ui_test.h"

#include "durations.h"

#include "globals.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/events.h"
#include "widgets/check_box.h"
#include "widgets/modal_layer.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include "fixtures/test_namespaces.h"

namespace {

// The using lines make these members public. The case table further down holds lambdas that reach
// them through a LoginPageTest reference, which protected access does not allow from the derived
// class of a test.
class LoginPageTest : public UiTest {
public:
    using UiTest::addFault;
    using UiTest::addDelay;
    using UiTest::devstack;

protected:
    const QString unreachableText = QStringLiteral("无法连接到服务，请检查网络连接后重试");
    // Returns right after the click, when the sign-in has only been started; the caller has to
    // wait for its outcome.
    void fillAndSubmit(const QString &email, const QString &password)
    {
        type(find<TextField>(QStringLiteral("loginEmail")), email);
        type(find<TextField>(QStringLiteral("loginPassword")), password);
        click(find<QPushButton>(QStringLiteral("loginButton")));
    }
    QList<AuthUser> loginEvents;
    // Has to be called before the sign-in, as events fired earlier are not collected.
    void listenForLogin()
    {
        eventBus->on<LoginSucceededEvent>([this](const LoginSucceededEvent &e) { loginEvents << e.user; });
    }
};

TEST_F(LoginPageTest, SignInGoesHomeAndRemembersTheTrimmedAddress)
{
    listenForLogin();
    openApp();
    // The two blanks at the end must be gone both from the stored address and from the one in the
    // event.
    fillAndSubmit(demoEmail + QStringLiteral("  "), demoPassword);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    EXPECT_EQ(safeBox->readText(QStringLiteral("login-email")), demoEmail);
    EXPECT_EQ(safeBox->readText(QStringLiteral("login-pwd")), demoPassword);
    EXPECT_EQ(safeBox->readBool(QStringLiteral("logout")), false);
    ASSERT_TRUE(waitUntil([&] { return loginEvents.size() >= 1; }));
    EXPECT_EQ(loginEvents.first().email, demoEmail);
    // Arriving on the home page with the values now stored must not cause a second sign-in.
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/token")), 1);
    // The log shows the address masked, never whole.
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("login succeeded as demo****@varnok.test")));
    // Looks through all lines logged so far, not just the one about the login, for the full
    // address.
    for (const QString &line : globals->loggedLines())
        EXPECT_FALSE(line.contains(demoEmail)) << line.toStdString();
}

TEST_F(LoginPageTest, WrongPasswordShowsTheAccountErrorAndStays)
{
    openApp();
    fillAndSubmit(demoEmail, QStringLiteral("wrong"));
    ASSERT_TRUE(waitForSnack(QStringLiteral("账号或密码错误")));
    EXPECT_EQ(location(), QStringLiteral("/login"));
    // A refused address and password are not remembered, so the next start has nothing to sign in
    // with by itself.
    EXPECT_FALSE(safeBox->contains(QStringLiteral("login-email")));
    EXPECT_FALSE(safeBox->contains(QStringLiteral("login-pwd")));
    // No modal layer may be left above the form once the error is shown.
    EXPECT_EQ(ModalLayer::openCount(), 0);
    // A refused sign-in is not retried; only network errors are.
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/token")), 1);
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("err on login")));
}

TEST_F(LoginPageTest, NetworkErrorsAreRetriedThreeTimesInAll)
{
    // This fault breaks the connection instead of answering with a status, and it lasts over all
    // attempts.
    addFault(QStringLiteral("/auth/v1/token"), 0, -1, true);
    openApp();
    fillAndSubmit(demoEmail, demoPassword);
    // The message comes only after the last attempt has failed, hence the long limit.
    ASSERT_TRUE(waitForSnack(unreachableText, std::chrono::seconds(20)));
    // Qt resends once on a dropped keep-alive connection, so count attempts as at least 3.
    EXPECT_GE(requestCount(QStringLiteral("/auth/v1/token")), 3);
    EXPECT_EQ(location(), QStringLiteral("/login"));
}

TEST_F(LoginPageTest, AnUnreachableServiceIsNotCalledAWrongPassword)
{
    struct Case {
        const char *name;
        std::function<void(LoginPageTest &)> breakIt;
    } cases[] = {
        {"a service answering 503", [](LoginPageTest &t) { t.addFault(QStringLiteral("/auth/v1/token"), 503, -1); }},
        {"a service that does not answer in time",
         [](LoginPageTest &t) {
             // The client gives up after 300 ms while the answer is held back for 2000 ms, so the
             // timeout comes first by a wide margin.
             durations.backendTimeout = std::chrono::milliseconds(300);
             t.addDelay(QStringLiteral("/auth/v1/token"), 2000, -1);
         }},
        {"a closed port", [](LoginPageTest &t) { t.devstack->stop(); }},
    };
    // The closed port stands last in the table because nothing in this loop starts the backend
    // again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openApp();
        // The service breaks only after the page has opened, so the failure met is that of the
        // sign-in.
        c.breakIt(*this);
        fillAndSubmit(demoEmail, demoPassword);
        EXPECT_TRUE(waitForSnack(unreachableText, std::chrono::seconds(20))) << snackText().toStdString();
        EXPECT_EQ(location(), QStringLiteral("/login"));
        closeApp();
        // Faults and the timeout outlive the application window and would carry over into the next
        // case. The loop uses EXPECT only, so this point is reached even after a failed check.
        devstack->faults().clear();
        durations.backendTimeout = Durations{}.backendTimeout;
    }
}

TEST_F(LoginPageTest, InvalidFormSendsNothing)
{
    openApp();
    // Both fields are wrong at once, to show that each gets its own message and the check does not
    // stop at the first.
    fillAndSubmit(QStringLiteral("not-an-address"), QString());
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(find<TextField>(QStringLiteral("loginEmail"))->errorText(), QStringLiteral("请输入有效邮箱地址"));
    EXPECT_EQ(find<TextField>(QStringLiteral("loginPassword"))->errorText(), QStringLiteral("请输入密码"));
    EXPECT_EQ(requestCount(QStringLiteral("/auth")), 0);
}

TEST_F(LoginPageTest, RememberMeClearedStoresNothing)
{
    // An address under this key, with no password stored, fills the field but does not start a
    // sign-in.
    safeBox->write(QStringLiteral("user_email"), QStringLiteral("earlier@varnok.test"));
    openApp();
    // Prefilled from the registration or reset page.
    EXPECT_EQ(find<TextField>(QStringLiteral("loginEmail"))->text(), QStringLiteral("earlier@varnok.test"));
    auto *remember = find<CheckBox>(QStringLiteral("rememberMe"));
    ASSERT_TRUE(remember->isChecked());
    // The box is ticked when the page opens, so one click clears it.
    click(remember);
    ASSERT_FALSE(remember->isChecked());
    fillAndSubmit(demoEmail, demoPassword);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    EXPECT_FALSE(safeBox->contains(QStringLiteral("login-email")));
    EXPECT_FALSE(safeBox->contains(QStringLiteral("login-pwd")));
    // This flag is written on a successful sign-in whether or not the values are to be remembered.
    EXPECT_EQ(safeBox->readBool(QStringLiteral("logout")), false);
}

TEST_F(LoginPageTest, RememberedValuesSignInByThemselves)
{
    safeBox->write(QStringLiteral("login-email"), demoEmail);
    safeBox->write(QStringLiteral("login-pwd"), demoPassword);
    // Nothing is typed or clicked after this; the stored pair alone has to lead to the home page.
    openApp();
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/token")), 1);
}

TEST_F(LoginPageTest, RememberedValuesFailingTheFormClearThePasswordAndSendNothing)
{
    // The automatic sign-in passes the same form check as a typed one, and an address without an @
    // fails it before any request. The address stays in the field to be corrected, while the
    // password is dropped.
    safeBox->write(QStringLiteral("login-email"), QStringLiteral("no-at-sign"));
    safeBox->write(QStringLiteral("login-pwd"), QStringLiteral("secret"));
    openApp();
    auto *email = find<TextField>(QStringLiteral("loginEmail"));
    // The password field is also empty before the stored values are read, so the test first waits
    // for the address to appear.
    ASSERT_TRUE(waitUntil([&] { return email->text() == QStringLiteral("no-at-sign"); }));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(find<TextField>(QStringLiteral("loginPassword"))->text().isEmpty());
    EXPECT_EQ(requestCount(QStringLiteral("/auth")), 0);
    EXPECT_EQ(location(), QStringLiteral("/login"));
}

TEST_F(LoginPageTest, EmptyingTheAddressForgetsAllThreeKeys)
{
    safeBox->write(QStringLiteral("user_email"), demoEmail);
    safeBox->write(QStringLiteral("login-email"), demoEmail);
    safeBox->write(QStringLiteral("login-pwd"), QStringLiteral("wrong-but-valid"));
    // A 400 answer is shown as a wrong account or password, unlike the 503 above, which counts as
    // an unreachable service.
    addFault(QStringLiteral("/auth/v1/token"), 400);
    openApp();
    // The automatic sign-in fails and leaves the fields filled.
    ASSERT_TRUE(waitForSnack(QStringLiteral("账号或密码错误")));
    auto *email = find<TextField>(QStringLiteral("loginEmail"));
    auto *password = find<TextField>(QStringLiteral("loginPassword"));
    ASSERT_FALSE(password->text().isEmpty());
    // Selecting all and pressing Delete empties the field in one edit, as a user would. That
    // single edit must clear the password field too and remove the three keys.
    email->edit()->selectAll();
    QTest::keyClick(email->edit(), Qt::Key_Delete);
    EXPECT_TRUE(email->text().isEmpty());
    EXPECT_TRUE(password->text().isEmpty());
    for (const char *key : {"user_email", "login-email", "login-pwd"})
        EXPECT_FALSE(safeBox->contains(QString::fromLatin1(key))) << key;
}

TEST_F(LoginPageTest, EyeButtonShowsAndHidesThePassword)
{
    openApp();
    auto *password = find<TextField>(QStringLiteral("loginPassword"));
    // The field starts hidden, and each click on the eye turns the mode over.
    EXPECT_EQ(password->edit()->echoMode(), QLineEdit::Password);
    click(password->eyeButton());
    EXPECT_EQ(password->edit()->echoMode(), QLineEdit::Normal);
    click(password->eyeButton());
    EXPECT_EQ(password->edit()->echoMode(), QLineEdit::Password);
}

TEST_F(LoginPageTest, LinksOpenRegistrationAndReset)
{
    openApp();
    click(find<QPushButton>(QStringLiteral("registerLink")));
    EXPECT_EQ(location(), QStringLiteral("/login/register"));
    // The page must have been built before its back button can be found and clicked.
    ASSERT_TRUE(waitFor(QStringLiteral("registerPage")));
    click(find<QPushButton>(QStringLiteral("backButton")));
    EXPECT_EQ(location(), QStringLiteral("/login"));
    click(find<QPushButton>(QStringLiteral("forgotPasswordLink")));
    EXPECT_EQ(location(), QStringLiteral("/login/reset"));
}

} // namespace
