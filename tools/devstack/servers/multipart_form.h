#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace devstack {

// A multipart/form-data body, split into its parts.
struct MultipartPart {
    QString name;
    QString fileName; // empty for plain fields
    bool isFile = false;
    QByteArray contentType;
    QByteArray data;
};

struct MultipartForm {
    QList<MultipartPart> parts;

    // False when the content type has no boundary or the body does not follow it.
    static bool parse(const QByteArray &contentType, const QByteArray &body, MultipartForm *out);
    QString field(const QString &name) const;
};

} // namespace devstack
