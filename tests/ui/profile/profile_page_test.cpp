// The profile tab against the devstack backend: the header, the name,
// password and avatar changes with their row states, the version card and
// the language switch.

#include "ui_test.h"

#include "app/assets.h"
#include "app/localizations.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "backend/backend.h"
#include "backend/backend_store.h"
#include "globals.h"
#include "models/db_user_manager.h"
#include "pages/home_page.h"
#include "pages/profile_page.h"
#include "services/backend/session_storage.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/preferences.h"
#include "services/local_db/local_store.h"
#include "services/local_db/user.h"
#include "utilities/async.h"
#include "widgets/avatar_view.h"

#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>
#include "fixtures/test_namespaces.h"

namespace {

// Holds the steps the tests share: sign in, open the tab, type into a row, and read labels by
// object name. The backend's tables are read directly from its store, so a test can compare what
// the page shows with what was really saved.
class ProfileTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The page's own check waits for the verified button unless a test wants it.
        uiDurations.profileVersionCheck = std::chrono::hours(1);
    }

    // Signs in first, opens the home page and then switches to the tab. As the function returns a
    // value, it can't use fatal assertions: a failure is recorded, and the caller may get null.
    ProfilePage *openProfile(QSize size = {900, 650})
    {
        signInDirectly(demoEmail, demoPassword);
        openApp(QStringLiteral("/home"), size);
        tabIndexOnHomePage->setValue(3);
        auto *page = waitFor<ProfilePage>(QStringLiteral("profilePage"));
        EXPECT_NE(page, nullptr);
        // The backend profile merged: the header shows it.
        EXPECT_TRUE(waitUntil([] { return dbUserManager->state() && dbUserManager->state()->displayName == QStringLiteral("demo"); }));
        return page;
    }
    QString text(const QString &objectName) const
    {
        auto *label = find<QLabel>(objectName);
        // A missing label gives an empty text, so a comparison fails with a message instead of a
        // crash.
        return label ? label->text() : QString();
    }
    QLineEdit *field(const QString &objectName) const { return find<QLineEdit>(objectName); }
    // Replaces the text of the field and submits it with Return. Spaces are typed as given, so any
    // trimming seen in a test is the page's work. A missing field ends only this helper, not the
    // test.
    void enter(const QString &fieldName, const QString &value)
    {
        QLineEdit *edit = field(fieldName);
        ASSERT_NE(edit, nullptr);
        edit->selectAll();
        QTest::keyClicks(edit, value);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QVariantMap profileRow() const
    {
        const auto rows = devstack->backend().store().query(QStringLiteral("SELECT * FROM profiles WHERE id = ?"), {demoUserId});
        // Without a row, value(0) is an empty map, and its fields read as empty strings.
        return rows.value(0);
    }
    QList<QVariantMap> avatars() const
    {
        // The default picture is left out, so an empty list means that nothing was uploaded.
        return devstack->backend().store().query(QStringLiteral("SELECT name, content_type FROM storage_objects WHERE bucket = 'avatars' "
                                                                "AND name <> 'avatar_default.png'"));
    }
    QString writePicture(const QString &name, const char *format)
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(0x2E, 0x8B, 0x57));
        const QString path = dir.filePath(name);
        // The format is named, not taken from the ending, so the content is right whatever the
        // file is called.
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
};

TEST_F(ProfileTest, HeaderShowsTheUserAndRowsStartShowing)
{
    ProfilePage *page = openProfile();
    EXPECT_EQ(text("profileName"), QStringLiteral("demo"));
    EXPECT_EQ(text("profileEmail"), demoEmail);
    // Created 2025-03-14 09:26 UTC; "yMd" in Chinese.
    EXPECT_TRUE(text("profileRegistered").startsWith(localized("registered-at") + QStringLiteral(": 2025/3/1")));
    auto *avatar = find<AvatarView>(QStringLiteral("profileAvatar"));
    EXPECT_EQ(avatar->size(), QSize(150, 150));
    EXPECT_EQ(avatar->toolTip(), localized("double-tap-to-edit"));
    // The picture arrives later than the page, so it is waited for, while the three row states
    // below are there from the start.
    EXPECT_TRUE(waitUntil([&] { return avatar->hasImage(); }));
    EXPECT_EQ(page->nameStatus(), EditorStatus::showing);
    EXPECT_EQ(page->avatarStatus(), EditorStatus::showing);
    EXPECT_EQ(page->passwordStatus(), EditorStatus::showing);
    EXPECT_FALSE(field("nameField")->isVisible());
    EXPECT_EQ(page->versionInfo(), QStringLiteral("1.0.0+1"));
    EXPECT_EQ(text("versionCurrent"), localized("current") + QStringLiteral(": 1.0.0+1"));
    // The line exists from the start but stays hidden until a check finds a newer version.
    EXPECT_FALSE(find(QStringLiteral("versionLatest"))->isVisible());
}

TEST_F(ProfileTest, TheRailAndTheHeaderShareOneDownloadOfTheAvatar)
{
    openProfile();
    auto *header = find<AvatarView>(QStringLiteral("profileAvatar"));
    auto *rail = find<AvatarView>(QStringLiteral("homeAvatar"));
    // Both must have their picture before the requests are counted; otherwise a second download
    // could still be on its way.
    ASSERT_TRUE(waitUntil([&] { return header->hasImage() && rail->hasImage(); }));
    EXPECT_EQ(requestCount(QStringLiteral("/storage/v1/object/public/avatars/avatar_default.png")), 1);
}

TEST_F(ProfileTest, AnUnchangedNameOrAnEmptyPasswordSendsNothing)
{
    ProfilePage *page = openProfile();
    // Signing in and loading the page may have used the same addresses. From here on only the
    // edits count.
    clearRequests();
    click(find(QStringLiteral("nameEditButton")));
    EXPECT_EQ(page->nameStatus(), EditorStatus::editing);
    EXPECT_TRUE(field("nameField")->hasFocus());
    EXPECT_EQ(field("nameField")->text(), QStringLiteral("demo"));
    // Without its spaces this is the name already in use. The row is back at once, so the next
    // line needs no wait.
    enter(QStringLiteral("nameField"), QStringLiteral("  demo  "));
    EXPECT_EQ(page->nameStatus(), EditorStatus::showing);
    EXPECT_TRUE(waitForSnack(QStringLiteral("用户名没有改变。")));
    // A blank name counts as unchanged too.
    click(find(QStringLiteral("nameEditButton")));
    enter(QStringLiteral("nameField"), QStringLiteral("   "));
    EXPECT_TRUE(waitForSnack(QStringLiteral("用户名没有改变。")));

    click(find(QStringLiteral("passwordResetButton")));
    EXPECT_EQ(page->passwordStatus(), EditorStatus::editing);
    EXPECT_EQ(field("passwordField")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field("passwordField")->placeholderText(), localized("letter-number"));
    // Four spaces count as no password at all.
    enter(QStringLiteral("passwordField"), QStringLiteral("    "));
    EXPECT_EQ(page->passwordStatus(), EditorStatus::showing);
    EXPECT_TRUE(waitForSnack(QStringLiteral("密码没有改变。")));
    // A request sent by mistake would go out in the background. This gives it time to be counted
    // before the zeros are checked.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/profiles")), 0);
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/user")), 0);
}

TEST_F(ProfileTest, ANewNameIsStoredLocallyAndInTheProfiles)
{
    ProfilePage *page = openProfile();
    click(find(QStringLiteral("nameEditButton")));
    enter(QStringLiteral("nameField"), QStringLiteral("  Demo Family  "));
    // Read right after Return, before the event loop could handle an answer, so the row must still
    // be uploading.
    EXPECT_EQ(page->nameStatus(), EditorStatus::uploading);
    EXPECT_TRUE(field("nameField")->isReadOnly());
    ASSERT_TRUE(waitUntil([&] { return page->nameStatus() == EditorStatus::showing; }));
    // The name has to arrive without its spaces in three places: the row in the backend, the user
    // held in memory and the user in the local store.
    EXPECT_EQ(profileRow().value("username").toString(), QStringLiteral("Demo Family"));
    EXPECT_EQ(dbUserManager->state()->displayName, QStringLiteral("Demo Family"));
    EXPECT_EQ(localStore->get<User>(dbUserManager->state()->id)->displayName, QStringLiteral("Demo Family"));
    EXPECT_EQ(text("profileName"), QStringLiteral("Demo Family"));
    // Success is silent; a message would mean a failure.
    EXPECT_TRUE(snackText().isEmpty());
}

TEST_F(ProfileTest, ARefusedNameChangeSaysSoAndKeepsTheNameHere)
{
    ProfilePage *page = openProfile();
    // Added after the page has loaded, because loading the profile may use the same address. The
    // fault holds for several requests, so a repeated attempt is refused too.
    addFault(QStringLiteral("/rest/v1/profiles"), 403, 3);
    click(find(QStringLiteral("nameEditButton")));
    enter(QStringLiteral("nameField"), QStringLiteral("Refused"));
    EXPECT_TRUE(waitForSnack(localized("failed-on-update")));
    EXPECT_EQ(page->nameStatus(), EditorStatus::showing);
    EXPECT_EQ(profileRow().value("username").toString(), QStringLiteral("demo"));
    // The local change is not taken back: the user here is now "Refused" while the backend still
    // says "demo".
    EXPECT_EQ(dbUserManager->state()->displayName, QStringLiteral("Refused"));
}

TEST_F(ProfileTest, APasswordChangeKeepsTheSessionAndTheNewPasswordSignsIn)
{
    ProfilePage *page = openProfile();
    click(find(QStringLiteral("passwordResetButton")));
    EXPECT_TRUE(field("passwordField")->hasFocus());
    enter(QStringLiteral("passwordField"), QStringLiteral(" fresh-pass-2026 "));
    EXPECT_EQ(page->passwordStatus(), EditorStatus::uploading);
    ASSERT_TRUE(waitUntil([&] { return page->passwordStatus() == EditorStatus::showing; }));
    // The field is emptied, so the password doesn't wait there for the next edit.
    EXPECT_TRUE(field("passwordField")->text().isEmpty());
    EXPECT_TRUE(snackText().isEmpty());

    // The session that changed it goes on: the next backend write is accepted.
    click(find(QStringLiteral("nameEditButton")));
    // Uses the page's own session for another write. A session ended by the password change would
    // leave the old name in the table.
    enter(QStringLiteral("nameField"), QStringLiteral("After the change"));
    ASSERT_TRUE(waitUntil([&] { return page->nameStatus() == EditorStatus::showing; }));
    EXPECT_EQ(profileRow().value("username").toString(), QStringLiteral("After the change"));

    // The trimmed new password signs in; the old one no longer does.
    SupabaseClient other(BackendConfig{devstack->baseUrl(), devstack->anonKey()}, std::make_unique<MemorySessionStorage>());
    // This second client keeps its session in a memory storage of its own, so its sign-ins leave
    // the app's session alone. One attempt each means that the refusal comes back without a retry.
    EXPECT_THROW(blockOn(other.signInWithPassword(demoEmail, demoPassword, BackendCall::upTo(1))), std::exception);
    EXPECT_TRUE(blockOn(other.signInWithPassword(demoEmail, QStringLiteral("fresh-pass-2026"), BackendCall::upTo(1))).session);
}

// No fault is added here: the refusal is the backend's own answer to a password of three
// characters.
TEST_F(ProfileTest, ARefusedPasswordReturnsTheRowAndSaysSo)
{
    ProfilePage *page = openProfile();
    click(find(QStringLiteral("passwordResetButton")));
    enter(QStringLiteral("passwordField"), QStringLiteral("abc")); // too weak for the backend
    EXPECT_TRUE(waitForSnack(localized("failed-on-update")));
    EXPECT_EQ(page->passwordStatus(), EditorStatus::showing);
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/user")), 2); // up to 2 attempts
}

TEST_F(ProfileTest, AnAvatarLandsInTheBucketAndBecomesTheProfilePicture)
{
    ProfilePage *page = openProfile();
    // The name has several dots and an ending in capitals. Only the last part, ".PNG", may appear
    // in the stored name, with its case kept.
    const QString path = writePicture(QStringLiteral("me.at.the.beach.PNG"), "PNG");
    // Takes the place of the file dialog, which would wait for a user.
    page->setFilePicker([path](QWidget *) { return path; });
    // A double click on the header's avatar starts it.
    auto *avatar = find<AvatarView>(QStringLiteral("profileAvatar"));
    QTest::mouseDClick(avatar, Qt::LeftButton, Qt::NoModifier, avatar->rect().center());
    EXPECT_EQ(page->avatarStatus(), EditorStatus::uploading);
    ASSERT_TRUE(waitUntil([&] { return page->avatarStatus() == EditorStatus::showing; }));
    const QList<QVariantMap> stored = avatars();
    ASSERT_EQ(stored.size(), 1);
    const QString name = stored.first().value("name").toString();
    // The stored name is a time with six digits of fractions plus the ending, such as
    // 2025-03-14T09:26:00.000000.PNG. Nothing else of the picked file's name is in it.
    static const QRegularExpression rule(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\.PNG$)"));
    EXPECT_TRUE(rule.match(name).hasMatch()) << name.toStdString();
    // The type is in small letters although the ending is in capitals.
    EXPECT_EQ(stored.first().value("content_type").toString(), QStringLiteral("image/png"));

    // Built from the name found in the bucket. The profile row, the user in memory and the header
    // must all come to this same address.
    const QString url = supabase->publicUrl(QStringLiteral("avatars"), name);
    ASSERT_TRUE(waitUntil([&] { return profileRow().value("avatar_url").toString() == url; }));
    ASSERT_TRUE(waitUntil([&] { return dbUserManager->state()->profileImageUrl == url; }));
    EXPECT_EQ(avatar->imageUrl(), QUrl(url));
    EXPECT_TRUE(waitUntil([&] { return avatar->hasImage() && find<AvatarView>(QStringLiteral("homeAvatar"))->hasImage(); }));
    EXPECT_TRUE(snackText().isEmpty());
}

TEST_F(ProfileTest, AFileThatIsNoPictureOrTooLargeIsRefusedBeforeSending)
{
    ProfilePage *page = openProfile();
    QString picked;
    // The picker holds a reference to the variable, so each new value of picked is what the next
    // click picks.
    page->setFilePicker([&picked](QWidget *) { return picked; });
    clearRequests();

    picked = dir.filePath(QStringLiteral("notes.png"));
    QFile text(picked);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    // The ending says picture and the content says text, so the refusal must come from reading the
    // file. It is closed before the click so that its content is on the disk.
    text.write("these are notes, not a picture\n");
    text.close();
    click(find(QStringLiteral("avatarUploadButton")));
    EXPECT_TRUE(waitForSnack(localized("avatar-not-image")));
    EXPECT_EQ(page->avatarStatus(), EditorStatus::showing);

    picked = dir.filePath(QStringLiteral("huge.png"));
    QFile huge(picked);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 5 * 1024 * 1024 + 1 is 5242881 bytes, one more than 5 MiB. The content is no picture either,
    // so the message about the size shows that the size is checked first.
    huge.write(QByteArray(5 * 1024 * 1024 + 1, 'x'));
    huge.close();
    click(find(QStringLiteral("avatarUploadButton")));
    EXPECT_TRUE(waitForSnack(localized("avatar-too-large")));

    // Nothing picked: nothing happens.
    picked.clear();
    click(find(QStringLiteral("avatarUploadButton")));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(requestCount(QStringLiteral("/storage/v1/object/avatars")), 0);
    EXPECT_TRUE(avatars().isEmpty());
}

TEST_F(ProfileTest, AFailedUploadReturnsTheRowAndSaysSo)
{
    ProfilePage *page = openProfile();
    const QString path = writePicture(QStringLiteral("cat.jpg"), "JPEG");
    page->setFilePicker([path](QWidget *) { return path; });
    // Three faults, as many as the upload has attempts; a fourth attempt would get through.
    addFault(QStringLiteral("/storage/v1/object/avatars"), 503, 3);
    click(find(QStringLiteral("avatarUploadButton")));
    EXPECT_TRUE(waitForSnack(localized("failed-on-update")));
    EXPECT_EQ(page->avatarStatus(), EditorStatus::showing);
    // All three attempts were made before the row gave up. The password row stops after two.
    EXPECT_EQ(requestCount(QStringLiteral("/storage/v1/object/avatars")), 3);
    EXPECT_TRUE(avatars().isEmpty());
}

TEST_F(ProfileTest, TheVersionCardShowsANewerWindowsClient)
{
    // Each row is a version and a build number, so the newer one reads 1.2.0+12. The rows are in
    // place before the page opens.
    setDesktopRows({{QStringLiteral("1.0.0"), QStringLiteral("1")}, {QStringLiteral("1.2.0"), QStringLiteral("12")}});
    ProfilePage *page = openProfile();
    // Until a check has run the page counts as up to date, even though a newer version is waiting
    // in the table.
    EXPECT_TRUE(page->isUpToDate());
    click(find(QStringLiteral("versionVerifyButton")));
    ASSERT_TRUE(waitUntil([&] { return !page->isUpToDate(); }));
    EXPECT_EQ(text("versionLatest"), localized("latest") + QStringLiteral(": 1.2.0+12"));
    EXPECT_TRUE(find(QStringLiteral("versionLatest"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("versionUpdateButton"))->isVisible());
}

TEST_F(ProfileTest, TheSameVersionLeavesOnlyTheCurrentLine)
{
    setDesktopRows({{QStringLiteral("1.0.0"), QStringLiteral("1")}});
    // Replaces the hour from SetUp. It must come before openProfile, because the page starts its
    // check a moment after it opens.
    uiDurations.profileVersionCheck = std::chrono::milliseconds(200);
    ProfilePage *page = openProfile();
    // The page's own check, a moment after its start.
    ASSERT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/rest/v1/desktop")) >= 2; }));
    // A request is counted before its answer has reached the page, and the page starts out as up
    // to date. Without this pause the checks below could pass before the answer had any effect.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(page->isUpToDate());
    EXPECT_FALSE(find(QStringLiteral("versionLatest"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("versionUpdateButton"))->isVisible());
}

TEST_F(ProfileTest, TheLanguageSwitchChangesEveryPageAtOnce)
{
    openProfile();
    click(find(QStringLiteral("languageEn")));
    EXPECT_EQ(localizations->locale(), QStringLiteral("en"));
    // Stands for the pages outside this tab: the labels change without a wait and without opening
    // them.
    EXPECT_EQ(text("downloaderTitle"), QStringLiteral("Downloads"));
    EXPECT_EQ(text("versionCurrent"), QStringLiteral("Current: 1.0.0+1"));
    // English puts the month first. The comparison stops before the last digit of the day, so 3/14
    // matches and so does 3/13, which the same moment is in a zone ten hours behind UTC.
    EXPECT_TRUE(text("profileRegistered").startsWith(QStringLiteral("Registered on: 3/1")));
    EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("languageEn"))->isChecked());
    click(find(QStringLiteral("languageZh")));
    EXPECT_EQ(text("downloaderTitle"), QStringLiteral("下载"));
    // The choice is also saved in the preferences, not only used by the running app.
    EXPECT_EQ(preferences->language(), QStringLiteral("zh"));
}

// The tab in its states, in both languages at both sizes.
class ProfileScreenshots : public ProfileTest, public ::testing::WithParamInterface<std::tuple<QString, QSize>> {
protected:
    // Takes the language and size from the test's parameter and adds them to the name, for example
    // profile_showing_zh_900x650. The short pause lets pending painting finish.
    void shoot(const QString &name)
    {
        const auto &[lang, size] = GetParam();
        spinFor(std::chrono::milliseconds(80));
        screenshot(name + QStringLiteral("_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height()));
    }
};

TEST_P(ProfileScreenshots, ShowingEditingAndUploading)
{
    const auto &[lang, size] = GetParam();
    // The order matters: the preference is stored first, the translations are built anew after it,
    // and the page is opened last, so that its texts are in this language from the start.
    preferences->setLanguage(lang);
    localizations.resetForTests();
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    ProfilePage *page = openProfile(size);
    click(find(QStringLiteral("versionVerifyButton")));
    // Waits for the newer version and the avatar, so that both are in the first picture.
    ASSERT_TRUE(waitUntil([&] { return !page->isUpToDate() && find<AvatarView>(QStringLiteral("profileAvatar"))->hasImage(); }));
    shoot(QStringLiteral("profile_showing"));

    // Each row has a state of its own, so the name and the password can be edited at the same
    // time.
    click(find(QStringLiteral("nameEditButton")));
    click(find(QStringLiteral("passwordResetButton")));
    QTest::keyClicks(field(QStringLiteral("passwordField")), QStringLiteral("fresh-pass"));
    shoot(QStringLiteral("profile_editing"));

    // Held answers keep the rows uploading for the picture.
    Fault late;
    // The prefix "/" fits every path, and each answer is held for 1.5 seconds until the faults are
    // cleared below. It is added only now, so that loading the page was not slowed down.
    late.prefix = QStringLiteral("/");
    late.delayMs = 1500;
    late.remaining = -1;
    devstack->faults().add(late);
    const QString path = writePicture(QStringLiteral("me.png"), "PNG");
    page->setFilePicker([path](QWidget *) { return path; });
    enter(QStringLiteral("nameField"), QStringLiteral("Demo Family"));
    click(find(QStringLiteral("avatarUploadButton")));
    // The password was typed before the picture of the editing state, so Return alone submits it.
    QTest::keyClick(field(QStringLiteral("passwordField")), Qt::Key_Return);
    EXPECT_EQ(page->nameStatus(), EditorStatus::uploading);
    EXPECT_EQ(page->avatarStatus(), EditorStatus::uploading);
    EXPECT_EQ(page->passwordStatus(), EditorStatus::uploading);
    // The pause of 80 ms before the picture is far shorter than the 1.5 seconds of the held
    // answers, so the three rows are still uploading in it.
    shoot(QStringLiteral("profile_uploading"));
    // Requests sent from here on are not held back. The wait below lets the three uploads finish
    // before the test closes the page.
    devstack->faults().clear();
    EXPECT_TRUE(waitUntil([&] {
        return page->nameStatus() == EditorStatus::showing && page->avatarStatus() == EditorStatus::showing
            && page->passwordStatus() == EditorStatus::showing;
    }, std::chrono::seconds(10)));
}

// Two languages times two sizes make four cases.
INSTANTIATE_TEST_SUITE_P(Languages, ProfileScreenshots,
                         ::testing::Combine(::testing::Values(QStringLiteral("zh"), QStringLiteral("en")),
                                            ::testing::Values(QSize(900, 650), QSize(1600, 1000))),
                         [](const auto &info) {
                             // Names a case like zh_900x650. Googletest allows only letters,
                             // digits and underscores in such names, and each name must be unique.
                             return (std::get<0>(info.param) + QStringLiteral("_%1x%2")
                                                                   .arg(std::get<1>(info.param).width())
                                                                   .arg(std::get<1>(info.param).height()))
                                 .toStdString();
                         });

} // namespace
