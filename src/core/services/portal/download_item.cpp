/*
 * Reads download tasks from JSON and answers what state a task is in. fromJson() is lenient about
 * fields, while listFromJson() insists on an array. The predicates work on the parsed values
 * alone, with separate rules for torrents and other downloads.
 */
#include "services/portal/download_item.h"

#include "utilities/errors.h"
#include "utilities/whole_number.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace varnok {

namespace {

const QString active = QStringLiteral("active");
const QString paused = QStringLiteral("paused");
const QString complete = QStringLiteral("complete");

// Integers may come as JSON numbers with a fraction or as texts.
qint64 integerOf(const QJsonValue &v)
{
    // A number that wholeNumber() does not accept counts as 0.
    if (v.isDouble())
        return wholeNumber(v).value_or(0);
    // "1024" gives 1024; a text that is no number gives 0.
    if (v.isString())
        return v.toString().toLongLong();
    return 0;
}

} // namespace

bool DownloadItem::finished() const
{
    // The check for 0 keeps a torrent of unknown size, with 0 of 0 bytes, from passing as
    // finished.
    return status == complete || (isTorrent && size == downBytes && size != 0);
}

bool DownloadItem::running() const
{
    return isTorrent ? size != downBytes : status == active;
}

bool DownloadItem::withProgressBar() const
{
    return isTorrent ? size != downBytes : (status == active || status == paused);
}

bool DownloadItem::pausable() const
{
    // An active torrent at 1000 of 1000 bytes is only seeding and cannot be paused, but one at 0
    // of 0 can, as its size is not known yet.
    return isTorrent ? status == active && (size != downBytes || size == 0) : status == active;
}

DownloadItem DownloadItem::fromJson(const QJsonObject &o)
{
    DownloadItem t;
    t.gid = o.value(QStringLiteral("gid")).toString();
    t.name = o.value(QStringLiteral("name")).toString();
    t.size = integerOf(o.value(QStringLiteral("size")));
    t.downBytes = integerOf(o.value(QStringLiteral("down_bytes")));
    t.status = o.value(QStringLiteral("status")).toString();
    t.isTorrent = o.value(QStringLiteral("is_torrent")).toBool();
    t.rateDownload = integerOf(o.value(QStringLiteral("rate_download")));
    const QJsonValue eta = o.value(QStringLiteral("eta"));
    // Anything but a finite number leaves the estimate unset, so showsEta() stays false instead of
    // showing a made-up 0.
    if (eta.isDouble() && std::isfinite(eta.toDouble()))
        t.eta = eta.toDouble();
    t.progress = o.value(QStringLiteral("progress")).toDouble();
    return t;
}

QList<DownloadItem> DownloadItem::listFromJson(const QJsonValue &value)
{
    // An error rather than an empty list, so that a bad answer is not mistaken for "no tasks".
    if (!value.isArray())
        throw FormatError(QStringLiteral("the task list is not a JSON list"));
    QList<DownloadItem> tasks;
    // Entries that are not objects are skipped without failing the rest.
    for (const QJsonValue &entry : value.toArray())
        if (entry.isObject())
            tasks.append(fromJson(entry.toObject()));
    return tasks;
}

} // namespace varnok
