#pragma once

// How a page goes away while one of its flows waits, for the teardown tables.

#include "durations.h"
#include "fixtures/test_support.h"
#include "utilities/http_in_flight.h"

#include "app/router.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "session_lifecycle.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

enum class Ending {
    windowClosed, // the frame is destroyed with every page and dialog in it
    pageLeft,     // the router leaves it (destroyed), or another tab hides it
    signedOut,    // the account signs out and the login page replaces the frame
    routeLeft,    // a page the router put on top of the frame is left (destroyed)
};

inline const char *endingName(Ending ending)
{
    switch (ending) {
    case Ending::windowClosed:
        return "windowClosed";
    case Ending::pageLeft:
        return "pageLeft";
    case Ending::signedOut:
        return "signedOut";
    case Ending::routeLeft:
        return "routeLeft";
    }
    return "?";
}

// Holders' work that is not under test (the notification read the backend
// refuses a local user, say) retries after milliseconds instead of seconds...
inline void shortenRetries()
{
    varnok::durations.retryBase = std::chrono::milliseconds(1);
}

// ...and is over before the services go: a retry still waiting then would
// outlive them, and the process (a leak for the sanitizer).
inline void letRetriesEnd()
{
    waitUntil([] { return varnok::httpExchangesInFlight() == 0; }, std::chrono::seconds(10));
    spinFor(std::chrono::milliseconds(300));
    waitUntil([] { return varnok::httpExchangesInFlight() == 0; }, std::chrono::seconds(10));
}

// The check after the pages the router let go are deleted, as a running event
// loop would delete them (the tests' waiting loops do not on their own).
inline bool gone(const std::function<bool()> &check)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return check();
}

// "<case>_<ending>" for a table indexed by a case number.
template <typename Fixture>
std::string teardownCaseName(const testing::TestParamInfo<std::tuple<int, Ending>> &info)
{
    const auto [index, ending] = info.param;
    return std::string(Fixture::cases()[index].name) + "_" + endingName(ending);
}

// How a test sees its page go: `hidden` once another tab covers it, `gone` once
// it is destroyed, `routeGone` once a page of its own that the router showed is.
struct PageWatch {
    int otherTab = 0;
    std::function<bool()> hidden;
    std::function<bool()> gone;
    std::function<bool()> routeGone = {};
};

// The ending steps and the checks after them, shared by the tables (Base is
// UiTest or one of its fixtures), with retries short during the test and over
// before its services go.
template <typename Base>
class WithEndings : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (!this->HasFatalFailure())
            shortenRetries();
    }

    void TearDown() override
    {
        this->closeApp();
        letRetriesEnd();
        Base::TearDown();
    }

    // Callers check HasFatalFailure() after it.
    void endPage(Ending ending, const PageWatch &watch)
    {
        switch (ending) {
        case Ending::windowClosed:
            this->closeApp();
            break;
        case Ending::pageLeft:
            varnok::ui::tabIndexOnHomePage->setValue(watch.otherTab);
            ASSERT_TRUE(waitUntil(watch.hidden));
            break;
        case Ending::signedOut:
            // The frame follows the sign-out to the login page.
            varnok::appServices->session().signOut();
            ASSERT_TRUE(waitUntil([&] { return ::gone(watch.gone); }));
            break;
        case Ending::routeLeft:
            ASSERT_TRUE(watch.routeGone) << "the page is a tab, not a page of its own";
            this->app->router()->go(QStringLiteral("/home"));
            ASSERT_TRUE(waitUntil([&] { return ::gone(watch.routeGone); }));
            break;
        }
    }

    // The held answers came to flows whose page is gone or hidden: nothing is
    // left under way and nothing threw.
    void expectNothingLeft(std::chrono::milliseconds within)
    {
        EXPECT_TRUE(waitUntil([] { return varnok::httpExchangesInFlight() == 0; }, within))
            << varnok::httpExchangesInFlight() << " exchanges still under way";
        spinFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(this->uncaught.isEmpty()) << this->uncaught.join('\n').toStdString();
    }
};
