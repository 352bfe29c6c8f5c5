#pragma once

// How a page goes away while one of its flows waits, for the teardown tables.

#include "durations.h"
#include "fixtures/test_support.h"
#include "utilities/http_in_flight.h"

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
