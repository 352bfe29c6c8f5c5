#pragma once

#include <QWidget>

namespace varnok::ui {

// The remote file browser, opened at a folder path.
class FileSysPage : public QWidget {
    Q_OBJECT
public:
    explicit FileSysPage(const QString &path, QWidget *parent = nullptr);
    QString startPath() const { return m_path; }

private:
    QString m_path;
};

} // namespace varnok::ui
