#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The canaries of one sweep and the searches for them. A canary counts as found
// in any of the forms a program writes text in: UTF-8, UTF-16, percent-encoded
// or base64 (both alphabets).
class CanarySweep {
public:
    void add(const QString &what, const QString &canary);
    qsizetype size() const { return m_canaries.size(); }
    int filesSearched() const { return m_files; }

    // "<where>: <what>" for every canary in the bytes.
    QStringList find(const QString &where, const QByteArray &bytes) const;
    // Every file below the folder, raw and opened with each key: AES-GCM of the
    // whole file or after the box's or a store value's header, and every value
    // of every SQLite database with the store's associated data.
    QStringList findInFiles(const QString &folder, const QList<QByteArray> &keys);
    // Files below the folder (and the folder) readable or writable by others than the owner, or
    // owned by another user than this process's.
    static QStringList looseModes(const QString &folder);

private:
    QStringList findInDatabase(const QString &file, const QList<QByteArray> &keys) const;
    QStringList findSealed(const QString &where, const QByteArray &bytes, const QList<QByteArray> &keys,
                           const QList<QByteArray> &associated) const;

    struct Canary {
        QString what;
        QList<QByteArray> forms;
    };
    QList<Canary> m_canaries;
    int m_files = 0;
};
