// The login, registration and reset pages go away (the window closes, or the
// router leaves them) while their request waits on the backend: nothing of
// them runs on, the overlay they put over the window goes, and no request is
// left under way.

#include "ui_test.h"
#include "teardown_endings.h"

#include "app/router.h"
#include "globals.h"
#include "utilities/http_in_flight.h"
#include "widgets/modal_layer.h"
#include "widgets/text_field.h"

#include <QPushButton>

#include "fixtures/test_namespaces.h"

namespace {

struct AwaitCase {
    const char *name;
    const char *heldPrefix; // the backend call the page waits on
    const char *page;       // the page's object name
    const char *away;       // where the router goes to leave it
    std::function<void(class TeardownLoginTest &)> start;
};

class TeardownLoginTest : public WithEndings<UiTest>, public testing::WithParamInterface<std::tuple<int, Ending>> {
public:
    static const QList<AwaitCase> &cases();

    void openPage(const QString &link, const QString &page)
    {
        openApp();
        if (!link.isEmpty())
            click(find<QPushButton>(link));
        ASSERT_NE(waitFor(page), nullptr);
    }

    static constexpr int holdMs = 1500;
};

const QList<AwaitCase> &TeardownLoginTest::cases()
{
    // The login page is left for the registration page, which it stays under (hidden).
    static const QList<AwaitCase> all{
        {"signIn", "/auth/v1/token", "loginPage", "/login/register", [](TeardownLoginTest &t) {
             t.openPage({}, QStringLiteral("loginPage"));
             t.type(t.find<TextField>(QStringLiteral("loginEmail")), demoEmail);
             t.type(t.find<TextField>(QStringLiteral("loginPassword")), demoPassword);
             t.click(t.find<QPushButton>(QStringLiteral("loginButton")));
         }},
        {"register", "/auth/v1/signup", "registerPage", "/login", [](TeardownLoginTest &t) {
             t.openPage(QStringLiteral("registerLink"), QStringLiteral("registerPage"));
             t.type(t.find<TextField>(QStringLiteral("registerEmail")), QStringLiteral("held@varnok.test"));
             t.type(t.find<TextField>(QStringLiteral("registerPassword")), QStringLiteral("password-6"));
             t.click(t.find<QPushButton>(QStringLiteral("registerButton")));
         }},
        {"resetLookup", "/rest/v1/rpc/email_been", "resetPage", "/login", [](TeardownLoginTest &t) {
             t.openPage(QStringLiteral("forgotPasswordLink"), QStringLiteral("resetPage"));
             t.type(t.find<TextField>(QStringLiteral("resetEmail")), demoEmail);
             t.click(t.find<QPushButton>(QStringLiteral("submitButton")));
         }},
        {"resetSend", "/auth/v1/recover", "resetPage", "/login", [](TeardownLoginTest &t) {
             t.openPage(QStringLiteral("forgotPasswordLink"), QStringLiteral("resetPage"));
             t.type(t.find<TextField>(QStringLiteral("resetEmail")), demoEmail);
             t.click(t.find<QPushButton>(QStringLiteral("submitButton")));
         }},
    };
    return all;
}

TEST_P(TeardownLoginTest, NothingRunsOnAfterThePageWentAtItsAwait)
{
    const auto [index, ending] = GetParam();
    const AwaitCase &c = cases()[index];
    SCOPED_TRACE(c.name);
    const QString held = QString::fromLatin1(c.heldPrefix);
    const int before = requestCount(held);
    addDelay(held, holdMs, 3);
    c.start(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return requestCount(held) > before; }, std::chrono::seconds(5))) << "the page never asked the backend";
    spinFor(std::chrono::milliseconds(100));

    if (ending == Ending::windowClosed) {
        closeApp();
    } else {
        QPointer<QWidget> page = find(QString::fromLatin1(c.page));
        app->router()->go(QString::fromLatin1(c.away));
        ASSERT_TRUE(waitUntil([&] { return gone([&] { return page.isNull() || !page->isVisible(); }); }));
    }
    expectNothingLeft(std::chrono::milliseconds(holdMs * 4 + 5000));
    // The "ongoing" overlay is gone with its answer, whether or not its page still is.
    EXPECT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(EveryAwait, TeardownLoginTest,
                         testing::Combine(testing::Range(0, int(TeardownLoginTest::cases().size())),
                                          testing::Values(Ending::windowClosed, Ending::pageLeft)),
                         teardownCaseName<TeardownLoginTest>);

} // namespace
