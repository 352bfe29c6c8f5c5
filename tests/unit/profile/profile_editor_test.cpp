// How an avatar upload is named and typed.

#include "models/profile_editor.h"
#include "utilities/timestamp.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

TEST(ProfileEditorTest, AvatarNameIsTheLocalTimeAndTheFilesOwnExtension)
{
    // Built as local time because the name shows local time. QDateTime stops at milliseconds, so
    // the last digits are added separately: 589 ms and 793 µs give .589793.
    const QDateTime local(QDate(2025, 3, 14), QTime(9, 26, 53, 589), Qt::LocalTime);
    const Timestamp at = Timestamp::fromDateTime(local).addMicroseconds(793);
    const QString time = QStringLiteral("2025-03-14T09:26:53.589793");
    struct Case {
        const char *name;
        QString path;
        QString format;
        QString expected;
    };
    // The extension comes from the path with its capitals kept, and the format is used only when
    // the path has none. IMG_0042.JPG with format jpeg gives .JPG, while "avatar." with format png
    // gives .png.
    const Case cases[] = {
        {"plain", QStringLiteral("/home/u/me.png"), QStringLiteral("png"), time + QStringLiteral(".png")},
        {"several dots: the last one counts", QStringLiteral("/home/u/me.at.the.sea.jpeg"), QStringLiteral("jpeg"), time + QStringLiteral(".jpeg")},
        {"capitals are kept", QStringLiteral("/home/u/IMG_0042.JPG"), QStringLiteral("jpeg"), time + QStringLiteral(".JPG")},
        {"Windows path", QStringLiteral("C:\\Users\\u\\Pictures\\cat.WebP"), QStringLiteral("webp"), time + QStringLiteral(".WebP")},
        // A dot only in a folder's name never brings the path into the name.
        {"no extension, dotted folder", QStringLiteral("/home/u/my.pictures/avatar"), QStringLiteral("gif"), time + QStringLiteral(".gif")},
        {"ends with a dot", QStringLiteral("/home/u/avatar."), QStringLiteral("png"), time + QStringLiteral(".png")},
    };
    for (const Case &c : cases) {
        // The trace lasts for one pass of the loop, so a failure shows the name of its own case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProfileEditor::avatarObjectName(c.path, at, c.format), c.expected);
    }
    // The storage accepts the name as it is.
    static const QRegularExpression storageKey(QStringLiteral(R"(^(\w|/|!|-|\.|\*|'|\(|\)| |&|\$|@|=|;|:|\+|,|\?)*$)"));
    // The time puts "-", ":" and "." into the name, and the pattern must let all three through.
    EXPECT_TRUE(storageKey.match(ProfileEditor::avatarObjectName(QStringLiteral("a.b.PNG"), at, QStringLiteral("png"))).hasMatch());
}

TEST(ProfileEditorTest, ContentTypeFollowsThePictureFormat)
{
    EXPECT_EQ(ProfileEditor::contentTypeOf(QStringLiteral("png")), "image/png");
    EXPECT_EQ(ProfileEditor::contentTypeOf(QStringLiteral("jpeg")), "image/jpeg");
    // Case is ignored, and jpg means the same as jpeg.
    EXPECT_EQ(ProfileEditor::contentTypeOf(QStringLiteral("JPG")), "image/jpeg");
    EXPECT_EQ(ProfileEditor::contentTypeOf(QStringLiteral("gif")), "image/gif");
    EXPECT_EQ(ProfileEditor::contentTypeOf(QStringLiteral("webp")), "image/webp");
    // A format outside the known ones gets the generic binary type rather than an exception.
    EXPECT_EQ(ProfileEditor::contentTypeOf(QStringLiteral("bmp")), "application/octet-stream");
}
