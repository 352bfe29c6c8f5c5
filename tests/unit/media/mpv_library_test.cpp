/*
 * Checks that libmpv is mapped into the process by the first api() call, and neither by program
 * start nor by constructing MpvLibrary. Both negative checks must therefore run before api().
 */
#include "services/media/mpv_library.h"

#include <QFile>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include "fixtures/test_namespaces.h"

namespace {

bool libmpvMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libmpv");
}

// The whole binary makes no player before this: it is the only test here.
TEST(MpvLibraryTest, LoadsOnFirstUseAndNotBefore)
{
    EXPECT_FALSE(libmpvMapped());
    MpvLibrary library;
    EXPECT_FALSE(library.isLoaded());
    EXPECT_FALSE(libmpvMapped());
    // Where this locale is installed, the "C" read back below shows that api() resets LC_NUMERIC;
    // where it isn't, setlocale changes nothing.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const MpvApi *api = library.api();
    ASSERT_NE(api, nullptr) << library.errorString().toStdString();
    EXPECT_TRUE(library.isLoaded());
    EXPECT_TRUE(libmpvMapped());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_GE(api->clientApiVersion(), MPV_MAKE_VERSION(2, 0));
    EXPECT_EQ(library.api(), api);
}

} // namespace
