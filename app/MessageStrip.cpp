/*
 * Slides the message label between a rectangle just above the window and one just inside it. A
 * single animation is reused for every slide. An optional single-shot timer slides the label out
 * again after a delay. The label's height is recomputed for each new text, and every rectangle is
 * derived from that height.
 */
#include "app/MessageStrip.h"

#include "app/InfoLabel.h"

#include <QPropertyAnimation>
#include <QTimer>

namespace {
// 250 x 40 when shown with its top border just outside the window. A text that needs more
// than its two lines makes it taller rather than being cut.
const int kLeft = 225;
const int kWidth = 250;
const int kHeight = 40;
// With height 40, the shown rectangle has top -1, so the top border stays outside the window. The
// hidden one has top -40 and touches the window's top edge; the placed one has top -45.
QRect shown(int height)
{
    return {kLeft, -1, kWidth, height};
}
QRect hidden(int height)
{
    return {kLeft, -height, kWidth, height};
}
QRect placed(int height)
{
    return {kLeft, -height - 5, kWidth, height};
}
} // namespace

const char MessageStrip::kFailureColour[] = "#c81400";

MessageStrip::MessageStrip(InfoLabel* label, QObject* parent)
    : QObject(parent), m_label(label), m_height(kHeight)
{
    connect(m_label, &InfoLabel::clicked, this, [this] { hide(true); });
}

QRect MessageStrip::hiddenGeometry()
{
    return hidden(kHeight);
}

void MessageStrip::show(const QString& html, int autoHideMs)
{
    m_label->setText(html);
    // The height is never under 40, and grows when the text needs more than that at 250 pixels
    // wide.
    m_height = qMax(kHeight, m_label->heightForWidth(kWidth));
    animate(true, autoHideMs);
}

void MessageStrip::hide(bool animated)
{
    if (animated)
        animate(false, 0);
    else
        m_label->setGeometry(placed(m_height));
}

void MessageStrip::showFailure(const QString& text)
{
    // The text is escaped, so callers pass plain text and any markup in it shows literally.
    show(QStringLiteral("<font color='%1'>%2</font>")
             .arg(QLatin1String(kFailureColour), text.toHtmlEscaped()),
         0);
}

QString MessageStrip::text() const
{
    return m_label->text();
}

void MessageStrip::animate(bool show, int autoHideMs)
{
    if (!m_animation)
        m_animation = new QPropertyAnimation(m_label, "geometry", this);
    // Stopping a running slide and starting the next from the current geometry lets the strip
    // reverse mid-slide without jumping.
    if (m_animation->state() == QAbstractAnimation::Running)
        m_animation->stop();
    // A pending auto-hide for an earlier text is dropped, so it cannot slide a newer text away
    // early.
    if (m_hideTimer) {
        m_hideTimer->stop();
        m_hideTimer->deleteLater();
        m_hideTimer = nullptr;
    }
    m_animation->setStartValue(m_label->geometry());
    if (show) {
        m_animation->setDuration(300);
        m_animation->setEndValue(shown(m_height));
        if (autoHideMs > 0) {
            m_hideTimer = new QTimer(this);
            m_hideTimer->setSingleShot(true);
            // A coarse timer may fire up to 5 % early; the strip stays its full time.
            m_hideTimer->setTimerType(Qt::PreciseTimer);
            // The delay counts from the start of the slide: with autoHideMs 3000, the timer fires
            // at 3300 ms, and the text is fully in view for 3000.
            m_hideTimer->setInterval(m_animation->duration() + autoHideMs);
            connect(m_hideTimer, &QTimer::timeout, this, [this] { hide(true); });
            m_hideTimer->start();
        }
    } else {
        m_animation->setDuration(200);
        m_animation->setEndValue(hidden(m_height));
    }
    m_animation->start();
}
