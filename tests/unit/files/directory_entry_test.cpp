// How the portal's file parameter is written and how its directory entries become records.

#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

TEST(DirectoryEntry, PathParameterIsBase64UrlOfUtf8WithPaddingKept)
{
    struct Case {
        QString path;
        QString expected;
    };
    const QList<Case> cases{
        {QStringLiteral("/"), QStringLiteral("Lw==")},          // one byte: four characters, two of padding
        {QStringLiteral("/a"), QStringLiteral("L2E=")},
        {QStringLiteral("/ab"), QStringLiteral("L2Fi")},
        {QStringLiteral("/\u00e9"), QStringLiteral("L8Op")},     // two UTF-8 bytes for one character
        {QStringLiteral("/\u591c\u66f2"), QStringLiteral("L-WknOabsg==")}, // '-' where base64 has '+'
        {QStringLiteral("/?>"), QStringLiteral("Lz8-")},
        {QStringLiteral("/??"), QStringLiteral("Lz8_")},          // '_' where base64 has '/'
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PortalFiles::pathParameter(c.path), c.expected) << c.path.toStdString();
        EXPECT_EQ(QByteArray::fromBase64(c.expected.toLatin1(), QByteArray::Base64UrlEncoding), c.path.toUtf8());
    }

    auto server = std::make_shared<Server>();
    server->portalHttp = QStringLiteral("127.0.0.11:8000");
    const PortalFiles files(server);
    EXPECT_EQ(files.fileUrl(QStringLiteral("/")).toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.11:8000/dir/file?p=Lw=="));
    EXPECT_EQ(files.thumbnailUrl(QStringLiteral("/a")).toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.11:8000/dir/file?p=L2E=&s=45x90"));
    EXPECT_EQ(files.streamUrl(QStringLiteral("/??")).toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.11:8000/dir/stream?p=Lz8_"));
}

TEST(DirectoryEntry, FoldersAndFilesTakeTheirOwnKeys)
{
    auto server = std::make_shared<Server>();
    const QJsonObject folder{{"path", "/home/u/Music/R\u00eaverie"}, {"name", "R\u00eaverie"}, {"is_dir", true},
                             {"mod_at_str", "2024-05-01 09:30"}, {"contains_num", 3},
                             // file keys on a folder are ignored
                             {"size", 4096}, {"size_str", "4.0 KB"}, {"type", "inode/directory"}, {"extra", "ignored"}};
    const auto f = PortalFiles::getPathItemFromServerDict(folder, server);
    EXPECT_TRUE(f->isFolder);
    EXPECT_EQ(f->path, QStringLiteral("/home/u/Music/R\u00eaverie"));
    EXPECT_EQ(f->name, QStringLiteral("R\u00eaverie"));
    EXPECT_EQ(f->modAt, QStringLiteral("2024-05-01 09:30"));
    EXPECT_EQ(f->containsNum, 3);
    EXPECT_FALSE(f->sizeInt);
    EXPECT_FALSE(f->size);
    EXPECT_FALSE(f->type);
    EXPECT_EQ(f->server.value(), server); // linked in memory
    EXPECT_LT(f->id, 0);                  // and not stored
    EXPECT_FALSE(f->isSelected);
    EXPECT_FALSE(f->isFavorite);

    const QJsonObject file{{"path", "/a/big.iso"}, {"name", "big.iso"}, {"is_dir", false}, {"mod_at_str", "2024-05-01 09:30"},
                           {"contains_num", 7}, {"size", 5'000'000'000LL}, {"size_str", "4.7 GB"},
                           {"type", "application/x-iso9660-image"}};
    const auto g = PortalFiles::getPathItemFromServerDict(file, server);
    EXPECT_FALSE(g->isFolder);
    EXPECT_EQ(g->sizeInt, 5'000'000'000LL); // beyond 32 bits
    EXPECT_EQ(g->size, QStringLiteral("4.7 GB"));
    EXPECT_EQ(g->type, QStringLiteral("application/x-iso9660-image"));
    EXPECT_FALSE(g->containsNum);

    // Nulls and values of another type are absent.
    const QJsonObject sparse{{"path", "/a/x"}, {"name", QJsonValue::Null}, {"is_dir", false}, {"size", "12"},
                             {"size_str", QJsonValue::Null}, {"type", 5}};
    const auto h = PortalFiles::getPathItemFromServerDict(sparse, server);
    EXPECT_FALSE(h->name);
    EXPECT_FALSE(h->sizeInt);
    EXPECT_FALSE(h->size);
    EXPECT_FALSE(h->type);
}

TEST(DirectoryEntry, AnswersThatAreNotListsOfEntriesFailWhole)
{
    auto server = std::make_shared<Server>();
    const QJsonObject good{{"path", "/a"}, {"name", "a"}, {"is_dir", true}};
    auto answer = [](const QJsonArray &list) { return QJsonDocument(list).toJson(QJsonDocument::Compact); };
    EXPECT_EQ(PortalFiles::pathItemsFromAnswer(answer({good, good}), server).size(), 2);
    EXPECT_TRUE(PortalFiles::pathItemsFromAnswer("[]", server).isEmpty());

    const QList<QByteArray> broken{
        answer({good, QJsonObject{{"path", "/b"}, {"name", "b"}}}),                    // no "is_dir"
        answer({good, QJsonObject{{"path", "/b"}, {"name", "b"}, {"is_dir", "true"}}}), // a text
        answer({good, QJsonObject{{"path", "/b"}, {"name", "b"}, {"is_dir", 1}}}),      // a number
        answer({good, QJsonObject{{"path", "/b"}, {"name", "b"}, {"is_dir", QJsonValue::Null}}}),
        answer({good, "a text"}),
        R"({"path": "/a", "is_dir": true})", // an object, not a list
        "[{\"path\": ",                       // cut short
        "",
    };
    for (const QByteArray &body : broken)
        EXPECT_THROW(PortalFiles::pathItemsFromAnswer(body, server), FormatError) << body.toStdString();
}
