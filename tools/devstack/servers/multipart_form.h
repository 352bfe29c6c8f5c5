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

    // The boundary of a multipart/form-data content type; empty when it has none.
    static QByteArray boundaryOf(const QByteArray &contentType);
    // Name, file name and content type of a part from its header lines.
    static void readPartHeaders(const QByteArray &block, MultipartPart *part);
};

} // namespace devstack
