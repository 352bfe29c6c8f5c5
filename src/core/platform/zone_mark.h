#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace varnok {

// The mark Windows keeps beside a file that came from another computer: an
// alternate data stream "Zone.Identifier" naming the Internet zone, so that
// the system's own warning comes up before the file runs.
struct ZoneMark {
    QString streamPath; // the file's native path followed by ":Zone.Identifier"
    QByteArray content; // "[ZoneTransfer]\r\nZoneId=3\r\n" and where it came from
};

// `source`: the address the file was fetched from; without user or password,
// and encoded so that nothing in it starts a line of its own.
ZoneMark zoneMarkFor(const QString &localPath, const QUrl &source);

// Writes the mark where the system reads it (Windows); elsewhere there is no
// such mark and nothing is written. True when written.
bool markAsDownloaded(const QString &localPath, const QUrl &source);

} // namespace varnok
