/*
 * Checks that requests from several QObject owners are merged into one held state, and that
 * repeated requests cause no further system call. The constructor takes that call as a function,
 * so the tests record its flags in a list and choose what it returns.
 */
#include "platform/windows_keep_awake.h"

#include "fixtures/test_support.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace {

constexpr quint32 held = WindowsKeepAwake::esContinuous | WindowsKeepAwake::esSystemRequired | WindowsKeepAwake::esDisplayRequired;
constexpr quint32 released = WindowsKeepAwake::esContinuous;

TEST(WindowsKeepAwakeTest, HeldWhileAnyOwnerAsksAndReleasedWithTheLast)
{
    TestGlobals globals;
    QList<quint32> calls;
    WindowsKeepAwake keepAwake([&](quint32 flags) {
        calls << flags;
        return quint32(released);
    });
    QObject first;
    auto second = std::make_unique<QObject>();

    keepAwake.request(&first, true);
    keepAwake.request(&first, true);
    keepAwake.request(second.get(), true);
    EXPECT_EQ(calls, QList<quint32>{held});
    // The second owner still asks, so this withdrawal makes no call.
    keepAwake.request(&first, false);
    EXPECT_TRUE(keepAwake.isRequested());
    // An owner that goes away withdraws: nothing stays held.
    second.reset();
    EXPECT_EQ(calls, (QList<quint32>{held, released}));
    EXPECT_FALSE(keepAwake.isRequested());
    keepAwake.request(&first, false);
    EXPECT_EQ(calls.size(), 2);
}

TEST(WindowsKeepAwakeTest, AFailedCallIsLoggedAndTheNextRequestTriesAgain)
{
    TestGlobals globals;
    QList<quint32> calls;
    // Zero means failure, as with SetThreadExecutionState. A failure must not stop later changes
    // from being sent, so all three calls are expected.
    WindowsKeepAwake keepAwake([&](quint32 flags) {
        calls << flags;
        return quint32(0);
    });
    QObject owner;
    keepAwake.request(&owner, true);
    keepAwake.request(&owner, false);
    keepAwake.request(&owner, true);
    EXPECT_EQ(calls, (QList<quint32>{held, released, held}));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("err on keep awake")));
}

} // namespace
