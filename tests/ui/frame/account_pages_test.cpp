/*
 * Drives the registration and password reset pages from the login page through their real fields
 * and buttons, against a test service whose answers can be delayed, failed or stopped. A test
 * opens a page, types and submits, then compares what the user sees (message, location, field
 * state) with what was left behind (stored address, request counts, log lines, mail). Faults must
 * be added before the request they should hit, and a test that uses several clears them in
 * between. Success shows a message first and returns to the login page only when it has closed;
 * failure stays on the page.
 */
#include "ui_test.h"

#include "app/router.h"
#include "globals.h"
#include "services/boxes/key_value_box.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QPushButton>
#include "fixtures/test_namespaces.h"

namespace {

// Adds the ways into the two pages and the shared check for leaving them. The ASSERTs inside these
// helpers end only the helper, so the calling test still runs on to its own checks.
class AccountPagesTest : public UiTest {
protected:
    // Expected wherever the service cannot be reached, so that a network failure reads differently
    // from a refusal.
    const QString unreachableText = QStringLiteral("无法连接到服务，请检查网络连接后重试");
    void openRegister()
    {
        openApp();
        click(find<QPushButton>(QStringLiteral("registerLink")));
        ASSERT_TRUE(waitFor(QStringLiteral("registerPage")));
    }
    void openReset()
    {
        openApp();
        click(find<QPushButton>(QStringLiteral("forgotPasswordLink")));
        ASSERT_TRUE(waitFor(QStringLiteral("resetPage")));
    }
    // The page leaves only once its message has closed.
    void expectLeavesAfterSnack(const QString &message)
    {
        ASSERT_TRUE(waitForSnack(message));
        // Checked while the message is still open. Together with the two waits below it fixes the
        // order: message, message closed, then the login page.
        EXPECT_NE(location(), QStringLiteral("/login"));
        ASSERT_TRUE(waitUntil([&] { return snackText().isEmpty(); }));
        EXPECT_TRUE(waitForLocation(QStringLiteral("/login")));
    }
};

TEST_F(AccountPagesTest, RegistrationRemembersTheTrimmedAddressAndReturnsAfterTheMessage)
{
    openRegister();
    // The two trailing spaces must be gone from the stored address, while the spaces around the
    // password belong to it and must stay.
    type(find<TextField>(QStringLiteral("registerEmail")), QStringLiteral("new.person@varnok.test  "));
    type(find<TextField>(QStringLiteral("registerPassword")), QStringLiteral(" pass word "));
    click(find<QPushButton>(QStringLiteral("registerButton")));
    expectLeavesAfterSnack(QStringLiteral("注册成功，请登录"));
    EXPECT_EQ(safeBox->readText(QStringLiteral("user_email")), QStringLiteral("new.person@varnok.test"));
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/signup")), 1);
    // The account holds the trimmed address and the password as typed.
    signInDirectly(QStringLiteral("new.person@varnok.test"), QStringLiteral(" pass word "));
    // The log hides the middle of the name: "new.person" keeps its first two and last two letters
    // and becomes "ne****on".
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("Signed up succeeded as ne****on@varnok.test")));
}

TEST_F(AccountPagesTest, RefusedRegistrationShowsTheFailureAndEnablesTheFields)
{
    openRegister();
    // No fault is set here; the service itself refuses to register the demo address.
    type(find<TextField>(QStringLiteral("registerEmail")), demoEmail);
    type(find<TextField>(QStringLiteral("registerPassword")), QStringLiteral("whatever"));
    click(find<QPushButton>(QStringLiteral("registerButton")));
    ASSERT_TRUE(waitForSnack(QStringLiteral("注册失败，请稍后重试")));
    EXPECT_EQ(location(), QStringLiteral("/login/register"));
    // Both fields were disabled for the request and have to come back, or the user could not
    // correct the input.
    EXPECT_TRUE(find<TextField>(QStringLiteral("registerEmail"))->edit()->isEnabled());
    EXPECT_TRUE(find<TextField>(QStringLiteral("registerPassword"))->edit()->isEnabled());
    // The address is remembered only after a success, so a refused one must leave nothing behind.
    EXPECT_FALSE(safeBox->contains(QStringLiteral("user_email")));
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("Signed up failed as demo****@varnok.test")));
    // A refusal is final: only network errors are tried again.
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/signup")), 1);
}

TEST_F(AccountPagesTest, UnreachableServiceIsToldApartFromARefusal)
{
    // Registration: a 503, and then a closed port.
    addFault(QStringLiteral("/auth/v1/signup"), 503, -1);
    openRegister();
    type(find<TextField>(QStringLiteral("registerEmail")), QStringLiteral("new@varnok.test"));
    type(find<TextField>(QStringLiteral("registerPassword")), QStringLiteral("whatever"));
    click(find<QPushButton>(QStringLiteral("registerButton")));
    EXPECT_TRUE(waitForSnack(unreachableText));
    EXPECT_EQ(location(), QStringLiteral("/login/register"));
    closeApp();
    // Without this the signup fault would still be in place for the next part, which should meet
    // only its own.
    devstack->faults().clear();

    // The reset request whose mail cannot be sent (503 on the recovery call).
    addFault(QStringLiteral("/auth/v1/recover"), 503, -1);
    openReset();
    type(find<TextField>(QStringLiteral("resetEmail")), demoEmail);
    click(find<QPushButton>(QStringLiteral("submitButton")));
    EXPECT_TRUE(waitForSnack(unreachableText));
    closeApp();
    devstack->faults().clear();

    // Comes last because the test does not start the service again. From here on there is no HTTP
    // answer at all, unlike the 503 above.
    devstack->stop();
    openReset();
    type(find<TextField>(QStringLiteral("resetEmail")), demoEmail);
    click(find<QPushButton>(QStringLiteral("submitButton")));
    // The wait is longer because the message appears only after the retries have failed as well.
    EXPECT_TRUE(waitForSnack(unreachableText, std::chrono::seconds(20)));
}

TEST_F(AccountPagesTest, RegistrationValidatesBeforeSending)
{
    openRegister();
    // Blanks alone count as an empty address once trimmed. The password field is left untouched,
    // and both errors must show after one click.
    type(find<TextField>(QStringLiteral("registerEmail")), QStringLiteral("   "));
    click(find<QPushButton>(QStringLiteral("registerButton")));
    EXPECT_EQ(find<TextField>(QStringLiteral("registerEmail"))->errorText(), QStringLiteral("请输入邮箱地址"));
    EXPECT_EQ(find<TextField>(QStringLiteral("registerPassword"))->errorText(), QStringLiteral("请输入密码"));
    // The count takes everything under /auth, so it shows that no sign-up request left the page.
    EXPECT_EQ(requestCount(QStringLiteral("/auth")), 0);
}

TEST_F(AccountPagesTest, FieldsAreDisabledWhileTheRequestRuns)
{
    Fault slow;
    slow.prefix = QStringLiteral("/auth/v1/signup");
    // Only a delay is set, so the request still succeeds. The 400 ms leave time to look at the
    // page while it waits.
    slow.delayMs = 400;
    devstack->faults().add(slow);
    openRegister();
    type(find<TextField>(QStringLiteral("registerEmail")), QStringLiteral("slow@varnok.test"));
    type(find<TextField>(QStringLiteral("registerPassword")), QStringLiteral("password-6"));
    click(find<QPushButton>(QStringLiteral("registerButton")));
    // Read right after the click with no wait in between, so the fields must be disabled within
    // the click itself; this is what stops a second submission.
    EXPECT_FALSE(find<TextField>(QStringLiteral("registerEmail"))->edit()->isEnabled());
    EXPECT_NE(find<QWidget>(QStringLiteral("progressOverlay")), nullptr);
    // Waiting for the answer keeps the delayed request from running on into the teardown.
    ASSERT_TRUE(waitForSnack(QStringLiteral("注册成功，请登录")));
}

TEST_F(AccountPagesTest, ResetRequestRemembersTheAddressAndReturnsAfterTheMessage)
{
    openReset();
    type(find<TextField>(QStringLiteral("resetEmail")), demoEmail + QStringLiteral(" "));
    click(find<QPushButton>(QStringLiteral("submitButton")));
    expectLeavesAfterSnack(QStringLiteral("提交成功，请查收邮件"));
    EXPECT_EQ(safeBox->readText(QStringLiteral("user_email")), demoEmail);
    // One submission makes one address check and one recovery call, and the mail count below shows
    // that one message really went out.
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/rpc/email_been")), 1);
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/recover")), 1);
    EXPECT_EQ(mailTo(demoEmail).size(), 1);
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("Password reset succeeded as demo****@varnok.test")));
}

TEST_F(AccountPagesTest, ResetFailureShowsTheNetworkError)
{
    // The check fails three times in all: the page gives up, naming the service, not the address.
    addFault(QStringLiteral("/rest/v1/rpc/email_been"), 503, 3);
    openReset();
    type(find<TextField>(QStringLiteral("resetEmail")), demoEmail);
    click(find<QPushButton>(QStringLiteral("submitButton")));
    ASSERT_TRUE(waitForSnack(unreachableText));
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/rpc/email_been")), 3);
    // The recovery call follows a successful check, so with all three checks failed it must not be
    // made.
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/recover")), 0);
    EXPECT_EQ(location(), QStringLiteral("/login/reset"));
    EXPECT_TRUE(find<TextField>(QStringLiteral("resetEmail"))->edit()->isEnabled());
    EXPECT_FALSE(safeBox->contains(QStringLiteral("user_email")));
}

TEST_F(AccountPagesTest, ResetForAnUnknownAddressIsSentAnywayAndLogged)
{
    openReset();
    type(find<TextField>(QStringLiteral("resetEmail")), QStringLiteral("nobody@varnok.test"));
    click(find<QPushButton>(QStringLiteral("submitButton")));
    // The message is the same as for a known address. Whether the address exists shows only in the
    // log line below.
    ASSERT_TRUE(waitForSnack(QStringLiteral("提交成功，请查收邮件")));
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/recover")), 1);
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("Password reset failed as no****dy@varnok.test")));
}

TEST_F(AccountPagesTest, TheLoginPageUnderneathKeepsItsState)
{
    openApp();
    type(find<TextField>(QStringLiteral("loginEmail")), QStringLiteral("typed@varnok.test"));
    // The pointer is kept to compare after the return: the same widget means the login page was
    // covered and not rebuilt, which is why the typed address is still there.
    QWidget *loginPage = find<QWidget>(QStringLiteral("loginPage"));
    click(find<QPushButton>(QStringLiteral("registerLink")));
    ASSERT_TRUE(waitFor(QStringLiteral("registerPage")));
    click(find<QPushButton>(QStringLiteral("backButton")));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/login")));
    EXPECT_EQ(find<QWidget>(QStringLiteral("loginPage")), loginPage);
    EXPECT_EQ(find<TextField>(QStringLiteral("loginEmail"))->text(), QStringLiteral("typed@varnok.test"));
}

} // namespace
