#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace varnok {

// One download task as a server's portal lists it ("/dl/list"), with the
// predicates the task list is drawn by. Torrents are judged by their byte
// counts: a finished torrent still seeds as "active".
struct DownloadItem {
    QString gid;
    QString name;
    qint64 size = 0; // 0 while unknown
    qint64 downBytes = 0;
    QString status; // "active", "paused", "waiting", "error", "complete" or another text
    bool isTorrent = false;
    qint64 rateDownload = 0;
    std::optional<double> eta;
    double progress = 0; // percent

    bool finished() const;
    bool running() const;
    bool withProgressBar() const;
    bool pausable() const;
    // The bar moves without a value: the size is not known yet.
    bool indeterminate() const { return size == 0 && status != QLatin1String("paused"); }
    // The remaining time is shown: running with a known size and an estimate.
    bool showsEta() const { return running() && size != 0 && eta.has_value(); }

    bool operator==(const DownloadItem &other) const = default;

    // One task object; missing or mistyped fields take their empty values.
    static DownloadItem fromJson(const QJsonObject &object);
    // The "/dl/list" answer; throws FormatError when it is not a JSON list.
    static QList<DownloadItem> listFromJson(const QJsonValue &value);
};

} // namespace varnok
