#pragma once

// How a page goes away while one of its flows waits, for the teardown tables.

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
    }
    return "?";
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
