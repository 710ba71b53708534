#pragma once

#include "app/WindowState.h"
#include "net/Discovery.h"

#include <QObject>
#include <QTimer>
#include <QVector>

// Page 1: the search for compatible devices, and the choice of a forced upload instead.
class SearchPage : public QObject
{
    Q_OBJECT
public:
    SearchPage(WindowState& state, QObject* parent);

    // What the search polls for, asked as it starts.
    void setKinds(QVector<Discovery::Kind> kinds) { m_kinds = std::move(kinds); }
    // Each time the page is shown.
    void enter();
    bool isForced() const;

signals:
    // A search ended, with the devices it found.
    void searchEnded();

private:
    enum class Search
    {
        Idle,
        Running,
        Stopping // asked to stop; its end is still to come
    };

    void onDiscoverClicked();
    void start();
    void onDiscoverComplete(quint8 command);
    void end();
    void showProgress();
    void showNoNetwork();
    void updateNext();

    WindowState& m_state;
    Ui::MainWindow* ui;
    QVector<Discovery::Kind> m_kinds;
    Search m_search = Search::Idle;
    bool m_noNetwork = false;
    int m_found = 0; // devices of the last search that ended
    QTimer m_progressTimer;
};
