#pragma once

#include <QObject>
#include <QRect>
#include <QString>

class InfoLabel;
class QPropertyAnimation;
class QTimer;

// The message strip at the top of the window: it slides in with a text, and out again when
// clicked, when its time is up or when the page changes.
class MessageStrip : public QObject
{
    Q_OBJECT
public:
    explicit MessageStrip(InfoLabel* label, QObject* parent = nullptr);

    // Where the strip waits, out of sight, before its first text.
    static QRect hiddenGeometry();

    // Slides the strip in with `html`; after `autoHideMs` (0: never) it slides out again.
    void show(const QString& html, int autoHideMs);
    void hide(bool animated);
    // A failure, in the failure colour, until dismissed.
    void showFailure(const QString& text);
    QString text() const;

    static const char kFailureColour[];

private:
    void animate(bool show, int autoHideMs);

    InfoLabel* m_label;
    QPropertyAnimation* m_animation = nullptr;
    int m_height; // for its current text
    QTimer* m_hideTimer = nullptr;
};
