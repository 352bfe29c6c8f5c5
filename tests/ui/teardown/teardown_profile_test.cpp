// The profile tab goes away (the window closes, another tab hides it, the
// account signs out) while a change waits on the backend: the name, the
// password, the avatar or the version check. Nothing of it runs on and no
// request is left under way.

#include "ui_test.h"
#include "teardown_endings.h"

#include "app/router.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "models/db_user_manager.h"
#include "pages/home_page.h"
#include "pages/profile_page.h"
#include "services/local_db/user.h"
#include "session_lifecycle.h"
#include "utilities/http_in_flight.h"
#include "widgets/modal_layer.h"

#include <QImage>
#include <QLineEdit>

#include "fixtures/test_namespaces.h"

namespace {

// The fixture is only named here, through the elaborated type in the std::function, because its
// definition follows below. Taking it as a parameter lets one static table serve each test's own
// fixture object.
struct AwaitCase {
    const char *name;
    const char *heldPrefix; // the backend call the change waits on
    std::function<void(class TeardownProfileTest &)> start;
};

class TeardownProfileTest : public WithEndings<UiTest>, public testing::WithParamInterface<std::tuple<int, Ending>> {
public:
    static const QList<AwaitCase> &cases();

    // Brings the profile page to rest before a test counts or delays anything: signed in, profile
    // tab open, the user's data there and no exchange running.
    void SetUp() override
    {
        WithEndings::SetUp();
        // A failed ASSERT in the base's SetUp returns from that function alone, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        uiDurations.profileVersionCheck = std::chrono::hours(1);
        signInDirectly(demoEmail, demoPassword);
        openApp(QStringLiteral("/home"));
        tabIndexOnHomePage->setValue(3);
        page = waitFor<ProfilePage>(QStringLiteral("profilePage"));
        ASSERT_TRUE(page);
        // The name must have been loaded first, or the first load could still land on top of what
        // a test edits.
        ASSERT_TRUE(waitUntil([] { return dbUserManager->state() && dbUserManager->state()->displayName == QStringLiteral("demo"); }));
        // The start-up reads done: what is asked next is the change's.
        ASSERT_TRUE(waitUntil([] { return httpExchangesInFlight() == 0; }, std::chrono::seconds(10)));
    }

    // Opens the row's editor, replaces its value and commits with Return. A failed ASSERT leaves
    // only this helper, which is why the test checks HasFatalFailure() after start.
    void enter(const QString &button, const QString &fieldName, const QString &value)
    {
        click(find(button));
        auto *edit = find<QLineEdit>(fieldName);
        ASSERT_NE(edit, nullptr);
        // With the old text selected the first key replaces it; otherwise the value would be added
        // to what the field held.
        edit->selectAll();
        QTest::keyClicks(edit, value);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    QString writePicture()
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(0x2E, 0x8B, 0x57));
        const QString path = dir.filePath(QStringLiteral("me.png"));
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    static constexpr int holdMs = 1500;
    // Becomes null when the page is destroyed, which is what the endings that destroy it wait for.
    QPointer<ProfilePage> page;
};

// The list is built on the first call, so the instantiation below can ask its size before any
// fixture exists. A test's int parameter is an index into it.
const QList<AwaitCase> &TeardownProfileTest::cases()
{
    static const QList<AwaitCase> all{
        {"name", "/rest/v1/profiles", [](TeardownProfileTest &t) {
             t.enter(QStringLiteral("nameEditButton"), QStringLiteral("nameField"), QStringLiteral("Held Name"));
         }},
        {"password", "/auth/v1/user", [](TeardownProfileTest &t) {
             t.enter(QStringLiteral("passwordResetButton"), QStringLiteral("passwordField"), QStringLiteral("fresh-pass-2026"));
         }},
        {"avatar", "/storage/v1/object/avatars", [](TeardownProfileTest &t) {
             const QString path = t.writePicture();
             // The picker is replaced before the click, so the upload gets its path without a file
             // dialog. The path is captured by value because the local is gone once start returns.
             t.page->setFilePicker([path](QWidget *) { return path; });
             t.click(t.find(QStringLiteral("avatarUploadButton")));
         }},
        {"versionCheck", "/rest/v1/desktop", [](TeardownProfileTest &t) { t.click(t.find(QStringLiteral("versionVerifyButton"))); }},
    };
    return all;
}

TEST_P(TeardownProfileTest, NothingRunsOnAfterThePageWentAtItsAwait)
{
    const auto [index, ending] = GetParam();
    const AwaitCase &c = cases()[index];
    SCOPED_TRACE(c.name);
    const QString held = QString::fromLatin1(c.heldPrefix);
    // Start-up may already have asked under this prefix, so the test looks for a rise over this
    // count and not for a fixed number.
    const int before = requestCount(held);
    // The delay has to stand before the change starts, or the answer could arrive before the page
    // goes.
    addDelay(held, holdMs, 3);
    c.start(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return requestCount(held) > before; }, std::chrono::seconds(5))) << "the change never asked the backend";
    // 100 ms is far below the 1500 ms hold, so the page goes while its request is still
    // unanswered.
    spinFor(std::chrono::milliseconds(100));

    endPage(ending, {.otherTab = 0,
                     .hidden = [&] { return page && !page->isVisible(); },
                     .gone = [&] { return page.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    // 1500 * 4 + 5000 gives 11 seconds, well beyond one held answer.
    expectNothingLeft(std::chrono::milliseconds(holdMs * 4 + 5000));
    // Hidden, the page comes back to its rows once the answer came.
    if (ending == Ending::pageLeft) {
        // Only a page that was merely hidden still exists here; after the other two endings the
        // pointer is null.
        EXPECT_EQ(page->nameStatus(), EditorStatus::showing);
        EXPECT_EQ(page->passwordStatus(), EditorStatus::showing);
        EXPECT_EQ(page->avatarStatus(), EditorStatus::showing);
    }
}

// Four cases with three endings each make twelve tests.
INSTANTIATE_TEST_SUITE_P(EveryAwait, TeardownProfileTest,
                         testing::Combine(testing::Range(0, int(TeardownProfileTest::cases().size())),
                                          testing::Values(Ending::windowClosed, Ending::pageLeft, Ending::signedOut)),
                         teardownCaseName<TeardownProfileTest>);

} // namespace

namespace {

// The avatar is read as the home page shows (the rail and the profile tab);
// the window closes or the account signs out while the picture is held back.
class TeardownAvatarTest : public WithEndings<UiTest>, public testing::WithParamInterface<Ending> {};

TEST_P(TeardownAvatarTest, NothingRunsOnAfterTheHomePageWentDuringTheAvatarRead)
{
    const Ending ending = GetParam();
    const QString avatars = QStringLiteral("/storage/v1/object/public/avatars");
    const int before = requestCount(avatars);
    // Set before the sign-in, because the read starts by itself as the home page opens and no
    // click marks its beginning.
    addDelay(avatars, 1500, 3);
    signInDirectly(demoEmail, demoPassword);
    openApp(QStringLiteral("/home"));
    QPointer<Home> home = find<Home>(QStringLiteral("homePage"));
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitUntil([&] { return requestCount(avatars) > before; }, std::chrono::seconds(5))) << "the avatar was never asked for";
    // Neither another tab nor a hidden check is given, as this suite runs only the two endings
    // that destroy the home page.
    endPage(ending, {.gone = [&] { return home.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    expectNothingLeft(std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(BothEndings, TeardownAvatarTest, testing::Values(Ending::windowClosed, Ending::signedOut),
                         [](const testing::TestParamInfo<Ending> &info) { return std::string(endingName(info.param)); });

} // namespace
