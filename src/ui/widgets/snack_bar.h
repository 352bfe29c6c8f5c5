#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;

class QTimer;

namespace varnok::ui {

struct SnackBarOptions {
    std::optional<std::chrono::milliseconds> duration; // default: uiDurations.snackBar
    std::optional<int> width;                          // default: fits the text
    bool centerText = false;
    int fontSize = 14;
    QString iconName; // an icon in front of the text
    QColor iconColor = Qt::white;
};

// A floating message at the bottom of the window that goes away by itself.
// One shows at a time per window; later ones wait their turn.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static SnackBar *show(QWidget *context, const QString &text, const SnackBarOptions &options = {});

    QString text() const;
    bool isShowing() const { return m_showing; }
    // Ends it now (or takes it out of the queue).
    void dismiss();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *window, const QString &text, const SnackBarOptions &options);
    void start();
    void place();
    static void showNext(QWidget *window);

    SnackBarOptions m_options;
    QLabel *m_label;
    QTimer *m_timer;
    bool m_showing = false;
    bool m_closed = false;
};

} // namespace varnok::ui
