// How the portal's file parameter is written and how its directory entries become records.

#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/listing_reader.h"
#include "services/portal/portal_files.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

// The path is turned into UTF-8 first and then encoded with the URL alphabet, keeping the "=" at
// the end. The same parameter then goes into all three kinds of address.
TEST(DirectoryEntry, PathParameterIsBase64UrlOfUtf8WithPaddingKept)
{
    struct Case {
        QString path;
        QString expected;
    };
    // For "/" the single byte is 0x2F, bits 00101111. The first six bits give 11, which is "L";
    // the last two, filled up with zeros, give 48, which is "w"; two "=" complete the group of
    // four.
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
        // Decoding the expected text with Qt checks the table itself, so a slip in a constant is
        // not mistaken for a fault of the encoder.
        EXPECT_EQ(QByteArray::fromBase64(c.expected.toLatin1(), QByteArray::Base64UrlEncoding), c.path.toUtf8());
    }

    auto server = std::make_shared<Server>();
    server->portalHttp = QStringLiteral("127.0.0.11:8000");
    const PortalFiles files(server);
    // The padding must reach the address as a plain "=" even when it is written fully encoded, and
    // not as %3D.
    EXPECT_EQ(files.fileUrl(QStringLiteral("/")).toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.11:8000/dir/file?p=Lw=="));
    EXPECT_EQ(files.thumbnailUrl(QStringLiteral("/a")).toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.11:8000/dir/file?p=L2E=&s=45x90"));
    EXPECT_EQ(files.streamUrl(QStringLiteral("/??")).toString(QUrl::FullyEncoded), QStringLiteral("http://127.0.0.11:8000/dir/stream?p=Lz8_"));
}

TEST(DirectoryEntry, FoldersAndFilesTakeTheirOwnKeys)
{
    auto server = std::make_shared<Server>();
    // "is_dir" decides which keys are read: contains_num belongs to folders, while size, size_str
    // and type belong to files.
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
    // The ignored keys leave the fields without a value, which differs from a size of 0 or an
    // empty text.
    EXPECT_FALSE(f->sizeInt);
    EXPECT_FALSE(f->size);
    EXPECT_FALSE(f->type);
    EXPECT_EQ(f->server.value(), server); // linked in memory
    EXPECT_LT(f->id, 0);                  // and not stored
    EXPECT_FALSE(f->isSelected);
    EXPECT_FALSE(f->isFavorite);

    // The mirror image of the folder above: contains_num is present but must be ignored. The size
    // would come out as 705,032,704 if it were cut to 32 bits.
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
    // The text "12" is not converted to a number, and a null name does not make the entry fail.
    // Such fields are simply left without a value, unlike a bad "is_dir", which the next test
    // covers.
    const auto h = PortalFiles::getPathItemFromServerDict(sparse, server);
    EXPECT_FALSE(h->name);
    EXPECT_FALSE(h->sizeInt);
    EXPECT_FALSE(h->size);
    EXPECT_FALSE(h->type);
}

// One bad entry spoils the whole answer. The broken lists start with a good entry, so a reader
// that returned what it had so far would be noticed.
TEST(DirectoryEntry, AnswersThatAreNotListsOfEntriesFailWhole)
{
    auto server = std::make_shared<Server>();
    const QJsonObject good{{"path", "/a"}, {"name", "a"}, {"is_dir", true}};
    auto answer = [](const QJsonArray &list) { return QJsonDocument(list).toJson(QJsonDocument::Compact); };
    EXPECT_EQ(PortalFiles::pathItemsFromAnswer(answer({good, good}), server).size(), 2);
    // An empty list is a valid answer, an empty folder, and must not be confused with the empty
    // body further down.
    EXPECT_TRUE(PortalFiles::pathItemsFromAnswer("[]", server).isEmpty());

    // "is_dir" has to be a real JSON boolean, because it chooses which keys are read. Neither 1
    // nor "true" is converted, and a null is no better than an absent key.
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

namespace {

// What a listing read either way says: its records' fields, or that it failed.
QString outcome(const std::function<PathItemList()> &read)
{
    // The read runs inside the try, so a FormatError becomes a text that can be compared. An
    // exception of another type is passed on and fails the test.
    try {
        QStringList rows;
        for (const auto &i : read()) {
            const QJsonObject o = i->toJson();
            QJsonObject fields;
            // Only these fields take part in the comparison. Whatever else a record writes into
            // its JSON stays out of it.
            for (const char *k : {"name", "path", "sizeInt", "size", "modAt", "type", "isFolder", "containsNum"})
                fields.insert(QLatin1String(k), o.value(QLatin1String(k)));
            rows << QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
        }
        // An empty list gives an empty text, which cannot be mistaken for the word returned on
        // failure.
        return rows.join(u'\n');
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    }
}

void expectSameReading(const QByteArray &body, const std::shared_ptr<Server> &server)
{
    // The reading through the document is the reference. Both results are plain texts, so a failed
    // comparison prints the rows themselves, and the body is added to show the input.
    EXPECT_EQ(outcome([&] { return PortalFiles::pathItemsFromAnswer(body, server); }).toStdString(),
              outcome([&] { return PortalFiles::pathItemsFromDocument(body, server); }).toStdString())
        << body.toStdString();
}

} // namespace

// The table does not say which inputs are valid. It demands only that both ways give the same
// records or both fail, so a change to one reader has to be matched in the other.
TEST(DirectoryEntry, TheOnePassReaderAgreesWithTheDocumentOnEveryInput)
{
    auto server = std::make_shared<Server>();
    // One folder and one file, with the keys each of them uses and a size beyond 32 bits. The
    // damaged copies at the end are made from this text too.
    const QByteArray common =
        R"([{"path":"/home/u/Documents","name":"Documents","is_dir":true,"mod_at_str":"2024-05-01 09:30","contains_num":12},)"
        R"({"path":"/home/u/a.txt","name":"a.txt","is_dir":false,"mod_at_str":"2024-05-01","size":5000000000,"size_str":"4.7 GB","type":"text/plain"}])";
    // The shape the portal sends takes the fast way (else the speed is lost silently).
    ASSERT_TRUE(ListingReader::read(common, server));
    EXPECT_EQ(ListingReader::read(common, server)->size(), 2);

    // The long numbers sit on both sides of the signed 64-bit limits: 9223372036854775807 is the
    // largest value that fits and the next one does not, and likewise at the negative end. The
    // other cases vary escapes, repeated keys, stray commas, text after the end and bytes that are
    // not valid UTF-8.
    const QList<QByteArray> cases{
        common,
        " \r\n\t[ ] \n",
        R"([{"is_dir":false,"name":"R\u00eaverie \"quoted\" \\ \/ \b\f\n\r\t","path":"/\u591c"}])",
        "[{\"is_dir\":false,\"name\":\"Rêverie 夜曲 🎵\"}]",
        R"([{"is_dir":false,"name":"\ud83c\udfb5"}])",    // an escaped pair: left to the document
        R"([{"is_dir":false,"name":"\ud83c"}])",          // a lone half
        R"([{"is_dir":false,"size":-0,"name":"x"}])",
        R"([{"is_dir":false,"size":1e3,"name":"x"}])",
        R"([{"is_dir":false,"size":12.0}])",
        R"([{"is_dir":false,"size":12.5}])",
        R"([{"is_dir":false,"size":9223372036854775807}])",
        R"([{"is_dir":false,"size":9223372036854775808}])",
        R"([{"is_dir":false,"size":-9223372036854775808}])",
        R"([{"is_dir":false,"size":-9223372036854775809}])",
        R"([{"is_dir":false,"size":99999999999999999999999}])",
        R"([{"is_dir":false,"size":012}])",
        R"([{"is_dir":false,"size":"12","type":5,"name":null,"path":true}])",
        R"([{"is_dir":true,"contains_num":[1,2],"extra":{"a":[{"b":null}],"c":-1.5e-3}}])",
        R"([{"is_dir":true,"is_dir":false}])",             // a key twice
        R"([{"is_\u0064ir":true}])",                      // a key written with an escape
        R"([{"is_dir":true},])",
        R"([{"is_dir":true}] x)",
        R"([{"is_dir":true}]])",
        R"([{"is_dir":tru}])",
        R"([{"is_dir":true,}])",
        R"([{"is_dir":true "name":"a"}])",
        R"([{"is_dir":true,"name":"a\x"}])",
        "[{\"is_dir\":true,\"name\":\"a\tb\"}]",           // a raw control character
        "[{\"is_dir\":true,\"name\":\"\xff\"}]",           // not UTF-8
        "[{\"is_dir\":true,\"name\":\"\xc0\xaf\"}]",       // an overlong form
        "[{\"is_dir\":true,\"name\":\"\xed\xa0\x80\"}]",   // a surrogate in UTF-8
        "\xef\xbb\xbf[{\"is_dir\":true}]",                 // a byte order mark
        "[{\"is_dir\":true,\"name\":\"\xe5\xa4",             // cut inside a character
        R"([1, "a", null])",
        R"({"is_dir":true})",
        "",
    };
    for (const QByteArray &body : cases)
        expectSameReading(body, server);

    // Damaged copies of the common answer: every byte changed, cut or doubled somewhere.
    const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', '.', ' ', 'u', '\x01', '\xc3'};
    // For each byte there are sixteen replacements, one cut and one doubling, so 18 comparisons.
    // The replacements are mostly characters with a meaning in JSON, plus a control character and
    // the first byte of a two-byte UTF-8 sequence.
    for (qsizetype at = 0; at < common.size(); ++at) {
        for (char r : replacements) {
            QByteArray damaged = common;
            // Where the byte already equals the replacement, the copy is the undamaged answer,
            // which has to agree as well.
            damaged[at] = r;
            expectSameReading(damaged, server);
        }
        // At position 0 this is the empty body; later it ends inside keys, numbers and literals.
        expectSameReading(common.left(at), server);
        // The byte at this position appears twice: at 0 the text starts with "[[{" instead of
        // "[{".
        expectSameReading(common.left(at) + common.mid(at, 1) + common.mid(at), server);
    }
}
