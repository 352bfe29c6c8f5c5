// FileSysPage: the order of listings and the names of new folders and uploads.
#include "pages/file_sys_page.h"

#include "globals.h"
#include "models/db_file_manager.h"
#include "utilities/timestamp.h"

namespace varnok::ui {

namespace {

// "yyyy-MM-dd HH:mm" (or with seconds, or a "T") as a number that sorts as the time does.
std::optional<qint64> plainDateKey(const QString &text)
{
    // Only two lengths pass, 16 without seconds and 19 with them. This check must stay ahead of
    // the fixed positions read below, because a shorter text would be indexed past its end.
    const qsizetype n = text.size();
    if (n != 16 && n != 19)
        return std::nullopt;
    // Reads `count` ASCII digits from a fixed position. Anything else gives -1, which the range
    // checks below reject, so a bad character needs no check of its own.
    const auto digits = [&](int from, int count) -> int {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            const QChar c = text.at(i);
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return -1;
            v = v * 10 + (c.unicode() - '0');
        }
        return v;
    };
    if (text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-') || (text.at(10) != QLatin1Char(' ') && text.at(10) != QLatin1Char('T'))
        || text.at(13) != QLatin1Char(':') || (n == 19 && text.at(16) != QLatin1Char(':')))
        return std::nullopt;
    const int y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2);
    const int sec = n == 19 ? digits(17, 2) : 0;
    // The day is checked against 31 whatever the month. A date such as 02-31 still gets a key,
    // which falls before that of 03-01.
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
        return std::nullopt;
    // Each multiplier is larger than the biggest value of the field it makes room for, so a later
    // field never outweighs an earlier one. For the dates alone, 2024-01-31 gives
    // (2024*13+1)*32+31 = 842047 and 2024-02-01 gives 842049. The key has gaps and is good for
    // comparing, not for measuring time.
    return ((((qint64(y) * 13 + mo) * 32 + d) * 24 + h) * 60 + mi) * 60 + sec;
}

} // namespace

void FileSysPage::sortItems(PathItemList &items, SortByProp key, bool ascending)
{
    const DbFileManager &manager = *dbFileManager;
    if (key == SortByProp::date) {
        // The comparator's order, with each date read once: a large folder
        // would otherwise parse every date at every comparison. Dates the
        // server writes as "yyyy-MM-dd HH:mm" are read by hand; any other
        // form sends the whole list through the ISO-8601 reader.
        QList<std::pair<std::optional<qint64>, std::shared_ptr<PathItem>>> keyed;
        keyed.reserve(items.size());
        // Stays true while each date present could be read by hand; an item without a date does
        // not clear it.
        bool plain = true;
        for (const auto &item : items) {
            const std::optional<qint64> fast = item->modAt ? plainDateKey(*item->modAt) : std::nullopt;
            plain = plain && (fast || !item->modAt);
            keyed.append({fast, item});
        }
        // The two readers count in different units, so their keys must not mix in one list: one
        // date in another form replaces all the keys. A date that cannot be parsed then sorts like
        // a missing one.
        if (!plain) {
            for (auto &[k, item] : keyed) {
                const auto parsed = item->modAt ? Timestamp::parseIso(*item->modAt) : std::nullopt;
                k = parsed ? std::optional<qint64>(parsed->microsecondsSinceEpoch()) : std::nullopt;
            }
        }
        const auto before = [](const std::optional<qint64> &x, const std::optional<qint64> &y) {
            return x ? (y && *x < *y) : bool(y); // absent first
        };
        // Descending swaps the arguments instead of negating the result, so equal dates compare
        // false both ways and keep their order. Items without a date come first when ascending and
        // last when descending.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto &a, const auto &b) {
            return ascending ? before(a.first, b.first) : before(b.first, a.first);
        });
        for (qsizetype i = 0; i < keyed.size(); ++i)
            items[i] = keyed.at(i).second;
        return;
    }
    if (key != SortByProp::size) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto &a, const auto &b) { return manager.comparator(*a, *b, ascending, key) < 0; });
        return;
    }
    PathItemList folders;
    PathItemList files;
    for (const auto &item : items)
        (item->isFolder ? folders : files).append(item);
    // A folder whose count is unknown ranks as -1, below an empty folder with 0.
    std::stable_sort(folders.begin(), folders.end(), [&](const auto &a, const auto &b) {
        const qint64 x = a->containsNum.value_or(-1);
        const qint64 y = b->containsNum.value_or(-1);
        return ascending ? x < y : y < x;
    });
    std::stable_sort(files.begin(), files.end(),
                     [&](const auto &a, const auto &b) { return manager.comparator(*a, *b, ascending, SortByProp::size) < 0; });
    // The direction applies within each group; folders stay ahead of files in both directions.
    items = folders + files;
}

QString FileSysPage::newFolderName(const QString &base, const QSet<QString> &taken)
{
    // With "New" and "New1" taken, the loop tries "New", then "New1", and returns "New2".
    QString name = base;
    for (int n = 1; taken.contains(name); ++n)
        name = base + QString::number(n);
    return name;
}

QString FileSysPage::numberedName(const QString &picked, int n)
{
    // The number goes before the last part, so a leading dot counts as a separator too: ".bashrc"
    // with 1 becomes ".1.bashrc". Pass the name as picked, since a name already numbered would get
    // a second number.
    QStringList parts = picked.split(QLatin1Char('.'));
    if (parts.size() == 1)
        parts.append(QString::number(n));
    else
        parts.insert(parts.size() - 1, QString::number(n));
    return parts.join(QLatin1Char('.'));
}

} // namespace varnok::ui
