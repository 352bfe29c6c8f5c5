// The terminal tab against a simulated home server's SSH: who may use it, the
// sign-in form, remembered credentials, a live shell on the screen, failures
// as red lines, restart and a new page state.

#include "ui_test.h"

#include "app/localizations.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "pages/term_page.h"
#include "services/boxes/key_value_box.h"
#include "services/boxes/preferences.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/ssh/host_keys.h"
#include "services/ssh/ssh_shell.h"
#include "app/assets.h"
#include "widgets/check_box.h"
#include "widgets/modal_layer.h"
#include "widgets/terminal_view.h"
#include "widgets/text_field.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <ranges>

#include "fixtures/test_namespaces.h"

namespace {

// Runs the terminal tab end to end: a user with one server goes into the local store, the home
// page opens on that tab, and the tests drive the form and the shell behind it through widgets
// found by object name. The call order is showServer(), then openTerminalTab(), then signIn(),
// because the page needs a selected server and signIn() needs the form on screen. Text travels
// from the view's key events through SshShell to the in-process HomeServer, and its output is read
// back from the page's TerminalEmulator. Stored credentials, host keys and the peer's counters
// outlive a page, so later steps in a test build on what earlier ones left there.
const QString serverId = QStringLiteral("0b6f-0011");
// The name equals the one the form starts with, so signIn() can leave the name field alone and
// enter just the password.
const ServerAccount sshAccount{QStringLiteral("arm"), QStringLiteral("arm-pass 1"), QStringLiteral("admin"),
                               QStringLiteral("0a1b2c3d")};

class TermPageTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so without this
        // check the next line would use services that may not have been set up.
        if (HasFatalFailure())
            return;
        // Points the key store at a temporary directory, which is new for each test because the
        // fixture is rebuilt, so a key remembered in one test is unknown in the next.
        services->hostKeys().setKnownHostsFile(keysDir.filePath(QStringLiteral("known_hosts")));
    }
    void TearDown() override
    {
        // The UI goes first and the peer second, so the simulated server is still there while the
        // client side shuts down.
        UiTest::TearDown();
        peer.reset();
    }

    // Stores the language, then drops the old Localizations before installing one built from the
    // locale files. The tests call it before opening the tab, so the page is built with the new
    // texts.
    void setLanguage(const QString &lang)
    {
        preferences->setLanguage(lang);
        localizations.resetForTests();
        localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    }

    // One server "varnok-home" with the user's account of the role; its SSH on the simulated server.
    std::shared_ptr<Server> showServer(LocalRole role, bool withPeer = true)
    {
        if (withPeer) {
            HomeServerConfig config;
            config.id = serverId;
            config.hostname = QStringLiteral("varnok-home");
            config.httpPort = 0;
            config.wsPort = 0;
            // Port 0 leaves the choice to the system. The real port is read back from sshPort()
            // after start(), and a value still at 0 counts as a failure to listen.
            config.sshPort = 0;
            config.accounts = {sshAccount};
            config.stateDir = peerDir.path();
            config.seedDemoContent = false;
            peer = std::make_unique<HomeServer>(config);
            if (!peer->start() || peer->sshPort() == 0) {
                // ADD_FAILURE() is used because ASSERT macros cannot sit in a function that
                // returns a value. The null result then stops the callers that wrap showServer()
                // in ASSERT_TRUE.
                ADD_FAILURE() << "the simulated server's SSH could not listen";
                return nullptr;
            }
        }
        auto user = std::make_shared<User>(QStringLiteral("0a1b-2c3d"));
        user->displayName = QStringLiteral("demo");
        auto server = std::make_shared<Server>();
        server->supabaseId = serverId;
        server->name = QStringLiteral("varnok-home");
        // This account is separate from the SSH login: its role decides whether the page offers
        // the form, while the name and password typed there are checked against sshAccount.
        auto acct = std::make_shared<LocalAcct>();
        acct->username = QStringLiteral("demo");
        acct->password = QStringLiteral("demo-pass");
        acct->role = role;
        acct->server.set(server);
        user->localAccts.add(acct);
        localStore->writeTxn([&] { localStore->put(user); });
        // The manager is fetched before the event is fired, so one created on first use already
        // exists when the event goes out. The result itself is not needed.
        dbServerManager.get();
        eventBus->fire(UserLocallyLoadedEvent{user});
        EXPECT_TRUE(waitUntil([] { return dbServerManager->serversLoaded(); }));
        // The SSH address goes on the object the manager hands out, not on the one put in the
        // store. Without a peer it stays unset, and the result is null if no server is selected.
        auto shown = dbServerManager->selectedServer();
        if (shown && peer)
            shown->portalSsh = QStringLiteral("127.0.0.1:%1").arg(peer->sshPort());
        return shown;
    }

    TermPage *openTerminalTab(QSize size = {900, 650})
    {
        // The tab index is set before the app opens, so the home page comes up on the terminal
        // straight away.
        tabIndexOnHomePage->setValue(2);
        openApp(QStringLiteral("/home"), size);
        // Ends the route transition at once, so clicks and screenshots do not meet a page that is
        // still moving.
        app->router()->finishTransition();
        return waitFor<TermPage>(QStringLiteral("termPage"));
    }

    // Looks the page up anew at each call, which matters after the page has been replaced and an
    // older pointer is no longer usable.
    TermPage *page() const { return find<TermPage>(QStringLiteral("termPage")); }
    // Joins scrollback and screen into one text. Scrollback lines have negative numbers: with 30
    // of them and 24 rows the loop runs from -30 to 23, giving 54 lines. Each row ends in a
    // newline, so a message that wraps across two rows will not be found as one string.
    QString everything(TermPage *p) const
    {
        TerminalEmulator *t = p->terminal();
        QStringList lines;
        for (int l = -t->scrollbackSize(); l < t->rows(); ++l)
            lines << t->lineText(l);
        return lines.join(QLatin1Char('\n'));
    }
    // Polls the whole text, scrollback included, so output from an earlier run matches too. Where
    // that matters, count the occurrences instead, as the restart test does.
    bool waitForText(TermPage *p, const QString &text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return waitUntil([&] { return everything(p).contains(text); }, timeout);
    }
    // Sends one key event per code point, so a character outside the basic plane stays whole
    // instead of being split into two surrogates. Return follows as a real key click, which
    // submits the line.
    void typeLine(TermPage *p, const QString &line)
    {
        QWidget *view = p->view();
        view->setFocus();
        // Key events carrying text, as a keyboard or an input method gives them (CJK included).
        for (const QString &ch : line.toUcs4() | std::views::transform([](char32_t c) { return QString::fromUcs4(&c, 1); })) {
            // The key code is 0, so the view has nothing but the event's text to go by.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ch);
            QCoreApplication::sendEvent(view, &press);
        }
        QTest::keyClick(view, Qt::Key_Return);
    }
    // Returns once the terminal view is visible, which is before the login is decided, so callers
    // wait for the shell state or the failure text themselves. The name field keeps what it holds.
    void signIn(TermPage *p, const QString &password)
    {
        type(find<TextField>(QStringLiteral("sshPassword")), password);
        click(find(QStringLiteral("sshConnect")));
        ASSERT_TRUE(waitUntil([&] { return p->view() && p->view()->isVisible(); }));
    }
    // Output is painted with a delay, so this lets pending updates run and then paints
    // synchronously before a screenshot is taken.
    void repaintNow(TermPage *p)
    {
        spinFor(std::chrono::milliseconds(80));
        p->view()->repaint();
    }

    QTemporaryDir peerDir;
    QTemporaryDir keysDir;
    // Stays null when showServer() is called without a peer.
    std::unique_ptr<HomeServer> peer;
};

TEST_F(TermPageTest, OnlyAdministratorsGetTheTerminal)
{
    // No simulated server is needed, since this role never gets as far as a connection.
    showServer(LocalRole::user, false);
    for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        setLanguage(lang);
        TermPage *p = openTerminalTab();
        ASSERT_TRUE(p);
        EXPECT_FALSE(p->isAdmin());
        auto *notice = waitFor<QLabel>(QStringLiteral("termOnlyForAdmin"));
        ASSERT_TRUE(notice);
        // The same English text is expected in both languages.
        EXPECT_EQ(notice->text(), QStringLiteral("Only for Admin"));
        EXPECT_EQ(find(QStringLiteral("sshUserName")), nullptr);
        screenshot(QStringLiteral("terminal_not_admin_%1_900x650").arg(lang));
        // Closes the app so that the next pass builds the page again in the other language.
        closeApp();
    }
}

TEST_F(TermPageTest, TheFormStartsWithArmAndConnectsOnlyWithBothFields)
{
    ASSERT_TRUE(showServer(LocalRole::admin));
    // Both languages run at the small size, and English also at a large one.
    for (const auto &[lang, size] : {std::pair{QStringLiteral("zh"), QSize(900, 650)}, std::pair{QStringLiteral("en"), QSize(900, 650)},
                                     std::pair{QStringLiteral("en"), QSize(1600, 1000)}}) {
        setLanguage(lang);
        TermPage *p = openTerminalTab(size);
        ASSERT_TRUE(p && p->isAdmin());
        EXPECT_EQ(find<QLabel>(QStringLiteral("termTitle"))->text(), QStringLiteral("varnok-home @Remote"));
        EXPECT_EQ(find<TextField>(QStringLiteral("sshUserName"))->text(), QStringLiteral("arm"));
        EXPECT_EQ(find<TextField>(QStringLiteral("sshPassword"))->text(), QString());
        EXPECT_FALSE(find<CheckBox>(QStringLiteral("sshRemember"))->isChecked());
        screenshot(QStringLiteral("terminal_form_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height()));
        // An empty password: nothing happens.
        click(find(QStringLiteral("sshConnect")));
        // There is no event to wait for when nothing should happen, so the test gives a wrong
        // connection attempt 100 ms to show itself.
        spinFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(find(QStringLiteral("termAuthView"))->isVisible());
        EXPECT_EQ(p->shell()->state(), SshShell::State::idle);
        closeApp();
    }
}

TEST_F(TermPageTest, ASessionShowsColoursCjkAndTheAlternateScreen)
{
    ASSERT_TRUE(showServer(LocalRole::admin));
    for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        SCOPED_TRACE(lang.toStdString());
        setLanguage(lang);
        TermPage *p = openTerminalTab();
        ASSERT_TRUE(p);
        // Checked from the first run on: the credentials were kept then.
        auto *remember = find<CheckBox>(QStringLiteral("sshRemember"));
        // The zh pass comes first and finds the box clear. It then ticks it and signs in, so the
        // en pass finds it ticked: the stored setting survives closeApp().
        EXPECT_EQ(remember->isChecked(), lang != QLatin1String("zh"));
        if (!remember->isChecked())
            click(remember);
        signIn(p, sshAccount.password);
        ASSERT_TRUE(waitUntil([&] { return p->shell()->state() == SshShell::State::open; })) << everything(p).toStdString();
        const QString text = everything(p);
        const int connecting = text.indexOf(QStringLiteral("Connecting..."));
        const int connected = text.indexOf(QStringLiteral("Connected."));
        const int authenticating = text.indexOf(QStringLiteral("Authenticating..."));
        const int authenticated = text.indexOf(QStringLiteral("Authenticated."));
        // indexOf() gives -1 for a missing message, and the chain catches that as well as a wrong
        // order. If "Connected." were absent, connecting < -1 would already be false.
        EXPECT_TRUE(connecting >= 0 && connecting < connected && connected < authenticating && authenticating < authenticated) << text.toStdString();
        // The remembered credentials.
        EXPECT_EQ(safeBox->readText(serverId + QStringLiteral("-ssh-name")), QStringLiteral("arm"));
        // The keys start with the server's id, so credentials belong to one server.
        EXPECT_EQ(safeBox->readText(serverId + QStringLiteral("-ssh-auth")), sshAccount.password);
        EXPECT_EQ(safeBox->readBool(serverId + QStringLiteral("-ssh-remember")), true);

        // The pty has the view's size.
        TerminalEmulator *t = p->terminal();
        typeLine(p, QStringLiteral("stty size"));
        // stty prints rows before columns, so a view of 30 rows and 100 columns must answer "30
        // 100".
        ASSERT_TRUE(waitForText(p, QStringLiteral("%1 %2").arg(t->rows()).arg(t->columns())));
        // The doubled backslashes leave \e and \n for the remote printf to interpret. The line
        // covers palette, 256-colour and RGB foregrounds, four text attributes and double-width
        // characters.
        typeLine(p, QStringLiteral("clear; printf '\\e[1;31mred \\e[32mgreen \\e[38;5;208m208 \\e[38;2;90;160;255mtruecolor\\e[0m "
                                   "\\e[1mbold\\e[0m \\e[3mitalic\\e[0m \\e[4munder\\e[0m \\e[7mreverse\\e[0m\\n"
                                   "中文宽字符 终端 OK\\n'"));
        ASSERT_TRUE(waitForText(p, QStringLiteral("中文宽字符 终端 OK")));
        repaintNow(p);
        screenshot(QStringLiteral("terminal_session_%1_900x650").arg(lang));

        typeLine(p, QStringLiteral("seq 1 300 | less"));
        // less switches to the alternate screen, and quitting it with q below must bring the
        // normal one back.
        ASSERT_TRUE(waitUntil([&] { return t->altScreen(); })) << everything(p).toStdString();
        // The newlines on both sides demand a row holding just 10, so 100 or 210 does not match.
        ASSERT_TRUE(waitForText(p, QStringLiteral("\n10\n")));
        repaintNow(p);
        screenshot(QStringLiteral("terminal_less_%1_900x650").arg(lang));
        QTest::keyClick(p->view(), Qt::Key_Q);
        EXPECT_TRUE(waitUntil([&] { return !t->altScreen(); }));
        closeApp();
        // Leaving the home page closes the connection.
        EXPECT_TRUE(waitUntil([&] { return peer->sshSessionCount() == 0; }));
    }
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TermPageTest, RememberedCredentialsFillTheFormAndUncheckingForgetsThem)
{
    ASSERT_TRUE(showServer(LocalRole::admin));
    // The values are stored before the tab opens and differ from the form's defaults, so finding
    // them in the fields shows that they came from the box.
    safeBox->write(serverId + QStringLiteral("-ssh-name"), QStringLiteral("root"));
    safeBox->write(serverId + QStringLiteral("-ssh-auth"), QStringLiteral("kept secret"));
    safeBox->write(serverId + QStringLiteral("-ssh-remember"), true);
    openTerminalTab();
    EXPECT_EQ(find<TextField>(QStringLiteral("sshUserName"))->text(), QStringLiteral("root"));
    EXPECT_EQ(find<TextField>(QStringLiteral("sshPassword"))->text(), QStringLiteral("kept secret"));
    auto *remember = find<CheckBox>(QStringLiteral("sshRemember"));
    ASSERT_TRUE(remember->isChecked());
    // Unticking deletes name and password at once, without a sign-in, while the remember flag
    // stays stored as false.
    click(remember);
    EXPECT_FALSE(safeBox->contains(serverId + QStringLiteral("-ssh-name")));
    EXPECT_FALSE(safeBox->contains(serverId + QStringLiteral("-ssh-auth")));
    EXPECT_EQ(safeBox->readBool(serverId + QStringLiteral("-ssh-remember")), false);

    // Signing in with remember off stores nothing.
    TermPage *p = page();
    // The form was filled with root, which is not the account on the simulated server, so the name
    // has to be entered here as well.
    type(find<TextField>(QStringLiteral("sshUserName")), QStringLiteral("arm"));
    signIn(p, sshAccount.password);
    ASSERT_TRUE(waitUntil([&] { return p->shell()->state() == SshShell::State::open; }));
    EXPECT_FALSE(safeBox->contains(serverId + QStringLiteral("-ssh-name")));
    EXPECT_FALSE(safeBox->contains(serverId + QStringLiteral("-ssh-auth")));
    EXPECT_EQ(safeBox->readBool(serverId + QStringLiteral("-ssh-remember")), false);
}

TEST_F(TermPageTest, FailuresEndInOneRedLineAndRestartTriesAgain)
{
    ASSERT_TRUE(showServer(LocalRole::admin));
    setLanguage(QStringLiteral("en"));
    TermPage *p = openTerminalTab();
    signIn(p, QStringLiteral("wrong password"));
    // Looked up in the language set above, so setLanguage() has to come first.
    const QString failed = localized("term-failed-auth");
    ASSERT_TRUE(waitForText(p, failed));
    EXPECT_EQ(everything(p).count(failed), 1);
    // The line is red.
    TerminalEmulator *t = p->terminal();
    // Searches from the oldest scrollback line down. The wait above has already found the text, so
    // the loop stops on a real row, which may be negative.
    int row = -t->scrollbackSize();
    while (row < t->rows() && !t->lineText(row).contains(failed))
        ++row;
    const TerminalCell first = t->cell(row, 0);
    EXPECT_FALSE(first.has(TerminalCell::defaultFg));
    // The colour is packed with red in bits 16 to 23 and green in bits 8 to 15. A red such as
    // 0xE05050 passes, as 224 > 160, while yellow 0xE0E000 fails, as 224 is not above 448.
    EXPECT_GT(int(first.fg >> 16 & 0xFF), 2 * int(first.fg >> 8 & 0xFF));
    repaintNow(p);
    screenshot(QStringLiteral("terminal_wrong_password_en_900x650"));

    // Restart: a fresh view, the same credentials, the same answer.
    TerminalView *firstView = p->view();
    click(find(QStringLiteral("termRestart")));
    EXPECT_EQ(p->viewKey(), 1);
    // The count reaches 2 because the emulator keeps the first run's text across a restart,
    // although the view is replaced.
    ASSERT_TRUE(waitUntil([&] { return everything(p).count(failed) == 2; }));
    // The old pointer is compared but not dereferenced, since the restart may have deleted that
    // view.
    EXPECT_NE(p->view(), firstView);
    EXPECT_TRUE(uncaught.isEmpty());

    // A changed host key: refused before any password; the form says so and offers the one accept step.
    const HostKey kept{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIGZha2U=")};
    // Puts a key the server does not present under its id, so the next connection meets a
    // mismatch.
    services->hostKeys().remember(serverId, kept);
    // Taken before the restart: an unchanged count afterwards proves that no password reached the
    // server.
    const int attempts = peer->sshPasswordAttempts();
    click(find(QStringLiteral("termRestart")));
    ASSERT_TRUE(waitForText(p, QStringLiteral("host key has changed")));
    EXPECT_EQ(peer->sshPasswordAttempts(), attempts);
    const auto server = dbServerManager->selectedServer();
    ASSERT_TRUE(waitUntil([&] { return find<QLabel>(QStringLiteral("termIdentityChanged"))->isVisible(); }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("termIdentityChanged"))->text(), localized("term-identity-changed"));
    EXPECT_EQ(dbServerManager->connectionState(*server), ConnectionState::identityChanged);
    ASSERT_TRUE(server->changedHostKey.has_value());
    // Copied out because accepting the key clears changedHostKey, and the value is still needed
    // for the comparison after that.
    const HostKey presented = *server->changedHostKey;
    screenshot(QStringLiteral("terminal_host_key_changed_en_900x650"));
    // Connecting again is refused at once.
    click(find(QStringLiteral("sshConnect")));
    // A refusal leaves the counter as it was, so there is nothing to poll for and a fixed wait is
    // used.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(peer->sshPasswordAttempts(), attempts);
    EXPECT_EQ(services->hostKeys().keyOf(serverId), kept);

    // The accept step names both keys; cancelled, nothing changes.
    click(find(QStringLiteral("termAcceptHostKey")));
    ASSERT_NE(waitFor(QStringLiteral("acceptHostKeyDialog")), nullptr);
    const QString question = find<QLabel>(QStringLiteral("confirmDialogTitle"))->text();
    EXPECT_TRUE(question.contains(kept.fingerprint())) << question.toStdString();
    EXPECT_TRUE(question.contains(presented.fingerprint())) << question.toStdString();
    screenshot(QStringLiteral("terminal_accept_new_key_en_900x650"));
    click(find(QStringLiteral("cancelChip")));
    // The dialog must be gone before the accept button is clicked again.
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
    EXPECT_EQ(services->hostKeys().keyOf(serverId), kept);
    click(find(QStringLiteral("termAcceptHostKey")));
    ASSERT_NE(waitFor(QStringLiteral("acceptHostKeyDialog")), nullptr);
    click(find(QStringLiteral("confirmChip")));
    // Confirming replaces the kept key with the presented one, and with that the warning and the
    // server's pending key disappear.
    ASSERT_TRUE(waitUntil([&] { return services->hostKeys().keyOf(serverId) == presented; }));
    EXPECT_FALSE(server->changedHostKey.has_value());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("termIdentityChanged"))->isVisible());
    // Now the server is asked for the password again.
    click(find(QStringLiteral("sshConnect")));
    // The password typed in this test is the wrong one, so a further attempt, not an open shell,
    // is the sign that the connection got past the key check.
    EXPECT_TRUE(waitUntil([&] { return peer->sshPasswordAttempts() > attempts; }));
}

TEST_F(TermPageTest, ANewSshAddressStartsANewPageAndClosesTheOldConnection)
{
    auto server = showServer(LocalRole::admin);
    ASSERT_TRUE(server);
    TermPage *p = openTerminalTab();
    signIn(p, sshAccount.password);
    ASSERT_TRUE(waitUntil([&] { return p->shell()->state() == SshShell::State::open; }));
    ASSERT_TRUE(waitUntil([&] { return peer->sshSessionCount() == 1; }));
    // Turns null when the page is destroyed, which makes the deletion observable. The plain
    // pointer p must not be used from then on.
    QPointer<TermPage> old(p);

    server->portalSsh = QStringLiteral("127.0.0.1:1");
    // The address is changed first and published second, so the published copy carries it.
    dbServerManager->publishCopy();
    // The old page goes the way the event loop deletes it.
    ASSERT_TRUE(waitUntil([&] {
        // Deferred deletions are not reliably handled by nested event processing, so they are
        // delivered explicitly on each poll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !old;
    }));
    EXPECT_TRUE(waitUntil([&] { return peer->sshSessionCount() == 0; }));
    TermPage *fresh = page();
    ASSERT_TRUE(fresh);
    // The port comes from the new address, which shows that this page was built from the published
    // server and is not the old one reset.
    EXPECT_EQ(fresh->port(), 1);
    EXPECT_TRUE(find(QStringLiteral("termAuthView"))->isVisible());
}

} // namespace
