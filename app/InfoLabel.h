#pragma once

#include <QLabel>

// The message strip: a label that reports a click (press and release inside it).
class InfoLabel : public QLabel
{
    Q_OBJECT
public:
    explicit InfoLabel(QWidget* parent);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
