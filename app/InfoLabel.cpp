/*
 * Reports a click on the message strip only when the mouse button is released inside the label's
 * own rectangle.
 */
#include "app/InfoLabel.h"

#include <QMouseEvent>

InfoLabel::InfoLabel(QWidget* parent) : QLabel(parent) {}

void InfoLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->pos();
    if (p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() < height())
        emit clicked();
}
