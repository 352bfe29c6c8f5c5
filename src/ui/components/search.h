#pragma once

#include "components/path_item_list_view.h"
#include "services/local_db/path_item.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace varnok {
class RemoteFiles;
class Server;
class TransferService;
}

namespace varnok::ui {

class Spinner;

// The search panel of the file page: a field that searches below a folder
// once typing pauses, filters by kind, and the results as a path item list.
// An answer for text the field no longer holds is dropped.
class Search : public QWidget {
    Q_OBJECT
public:
    using StateNotify = std::function<void(bool searchMode)>;

    struct Filter {
        QString icon;
        QStringList extensions;
        bool selected = false;
    };

    Search(QString folder, std::shared_ptr<Server> server, RemoteFiles &remote, TransferService &transfers, StateNotify stateNotify,
           QWidget *parent = nullptr);

    // "q .a$ | .b$" for the extensions; "q " without any.
    static QString queryFor(const QString &q, const QStringList &extensions);
    static QList<Filter> defaultFilters();

    QCoro::Task<> doSearch();
    void toggleFilter(int index);
    void stateNotify(bool flag);

    QLineEdit *field() const { return m_field; }
    const std::optional<PathItemList> &results() const { return m_results; }
    bool isSearching() const { return m_searching; }
    PathItemListView *resultList() const { return m_list; }
    const QList<Filter> &filters() const { return m_filters; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTextChanged(const QString &text);
    void onSubmitted();
    void setResults(std::optional<PathItemList> results);
    void redraw();

    QString m_folder;
    std::shared_ptr<Server> m_server;
    RemoteFiles &m_remote;
    TransferService &m_transfers;
    StateNotify m_stateNotify;
    QList<Filter> m_filters;
    std::optional<PathItemList> m_results;
    bool m_searching = false;
    quint64 m_serial = 0;
    QLineEdit *m_field;
    Spinner *m_spinner;
    QLabel *m_searchIcon;
    QLabel *m_count;
    QList<QToolButton *> m_chips;
    QVBoxLayout *m_listHolder;
    QPointer<PathItemListView> m_list;
};

} // namespace varnok::ui
