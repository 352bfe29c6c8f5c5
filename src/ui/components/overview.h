#pragma once

#include <QWidget>

// The first tab of the home page: the server dashboard goes here.
class Overview : public QWidget {
    Q_OBJECT
public:
    explicit Overview(QWidget *parent = nullptr);
};
