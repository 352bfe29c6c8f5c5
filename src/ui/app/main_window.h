#pragma once

#include <QMainWindow>

namespace varnok::ui {

// The one top-level window. Close handlers connect to `closing`; the window
// always closes.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Centres on the screen under the pointer and applies the start options:
    // minimum 900 x 650, white background, title "Varnok", not full screen.
    void prepareAndShow();
    void bringToFront();

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    bool m_firstFrameTold = false;
};

} // namespace varnok::ui
