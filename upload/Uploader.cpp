#include "upload/Uploader.h"

#include "clock/LogCategories.h"
#include "net/DiscoveryDatagram.h"
#include "net/Ethernet.h"
#include "upload/UploadTask.h"
#include "usb/HID_WIN.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

Uploader::Uploader(QObject* parent, TransportMode mode, const Transports& transports)
    : QThread(parent), mode(mode), m_transports(transports)
{
    pool = new QThreadPool(this);
    pool->setMaxThreadCount(kMaxThreads);
    if (mode == TransportMode::Ethernet && transports.ethernet) {
        // Nothing is wanted until a task has a target.
        m_reader.reset(new EthernetReader(*transports.ethernet,
                                          [](const char*, int, quint32) { return false; }));
    }
    start(QThread::InheritPriority);
    qCDebug(lcUpload) << "Class Uploader created.";
}

Uploader::~Uploader()
{
    if (activeTasks() > 0)
        waitForDone();
    stop = true;
    QThread::quit();
    wakeUp();
    wait(); // the thread leaves run() at once: it is woken, not asleep
    qDeleteAll(m_tasks);
    m_tasks.clear();
    qCDebug(lcUpload) << "Class Uploader destroyed.";
}

void Uploader::upload(int context, HexManager* firmware, FixtureInfo* fixture)
{
    auto* task = new UploadTask(context, firmware, fixture, mode, m_transports);
    task->setCareful(m_careful);
    // The task is disposed of on this thread, so that no delivery can reach it while or
    // after it is destroyed.
    task->setAutoDelete(false);
    m_tasks.insert(task);
    forward(task);
    connect(this, &Uploader::dataReceived, task, &UploadTask::dataReceived);
    connect(this, &Uploader::taskCanceled, task, &UploadTask::canceled);
    connect(
        task, &UploadTask::finished, this,
        [this, task] {
            m_tasks.remove(task);
            delete task;
        },
        Qt::QueuedConnection);
    if (m_reader && !m_targets.contains(task->id())) {
        m_targets.insert(task->id());
        const QSet<quint32> targets = m_targets;
        // Discovery datagrams from a target are discovery's, not its bootloader's.
        m_reader->setFilter([targets](const char* data, int size, quint32 sender) {
            return targets.contains(sender) && !DiscoveryDatagram::hasHeader(data, size);
        });
    }
    pool->start(task, 0);
    wakeUp();
}

void Uploader::forward(UploadTask* task)
{
    connect(task, &UploadTask::stepChanged, this, &Uploader::stepChanged);
    connect(task, &UploadTask::progress, this, &Uploader::progressChanged);
    connect(task, &UploadTask::secondAttempt, this, &Uploader::secondAttempt);
    // The task waits until its end has been taken in.
    connect(task, &UploadTask::erasing, this, &Uploader::erasing, Qt::BlockingQueuedConnection);
    connect(task, &UploadTask::verified, this, &Uploader::verified, Qt::BlockingQueuedConnection);
    connect(task, &UploadTask::done, this, &Uploader::done, Qt::BlockingQueuedConnection);
    connect(task, &UploadTask::leftInBootloader, this, &Uploader::leftInBootloader,
            Qt::BlockingQueuedConnection);
    connect(task, &UploadTask::failureReason, this, &Uploader::failureReason,
            Qt::BlockingQueuedConnection);
    connect(task, &UploadTask::failed, this, &Uploader::failed, Qt::BlockingQueuedConnection);
}

void Uploader::waitForDone()
{
    // The last task leaves the pool just after its final signal: look again now and then.
    QTimer tick;
    tick.start(10);
    while (pool->activeThreadCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

int Uploader::activeTasks() const
{
    return pool->activeThreadCount();
}

void Uploader::quit()
{
    stop = true;
    QThread::quit();
    wakeUp();
    // The time of one idle pause for the thread to leave run(); being woken, it leaves at
    // once, and this returns as soon as it has.
    if (QThread::currentThread() != this)
        wait(100);
}

void Uploader::cancel()
{
    emit taskCanceled();
}

void Uploader::wakeUp()
{
    {
        std::lock_guard<std::mutex> lock(m_idleLock);
        m_wakeUp = true;
    }
    m_idleWake.notify_all();
    if (m_reader)
        m_reader->interrupt();
}

void Uploader::idle(int ms)
{
    std::unique_lock<std::mutex> lock(m_idleLock);
    m_idleWake.wait_for(lock, std::chrono::milliseconds(ms),
                        [this] { return m_wakeUp || stop.load(); });
    m_wakeUp = false;
}

void Uploader::deliver(quint32 taskId, const quint8* data, int len, qint64 arrivalNs)
{
    // Each datagram travels in a copy of its own: the buffer is reused for the next one
    // before the tasks have looked at this one. The tasks are told on the thread they belong
    // to, where they are also disposed of.
    QByteArray bytes(reinterpret_cast<const char*>(data), len);
    QMetaObject::invokeMethod(
        this,
        [this, taskId, bytes, arrivalNs]() mutable {
            emit dataReceived(taskId, reinterpret_cast<quint8*>(bytes.data()), bytes.size(),
                              arrivalNs);
        },
        Qt::QueuedConnection);
}

void Uploader::run()
{
    // Waits block on the socket or on a wake-up, at most this long, so that stop is seen.
    constexpr int kPollMs = 100;
    while (!stop) {
        if (pool->activeThreadCount() == 0) {
            // No task runs: the transport is not read, its data wait in the reader.
            idle(kPollMs);
            continue;
        }
        int n = 0;
        quint32 sender = 0;
        qint64 arrivalNs = 0;
        if (mode == TransportMode::Ethernet && m_reader) {
            if (m_reader->wait(kPollMs)) {
                QHostAddress from;
                n = m_reader->receive(reinterpret_cast<char*>(m_buffer), kReceiveBufferBytes, &from,
                                      &arrivalNs);
                sender = from.toIPv4Address();
            }
        } else if (mode == TransportMode::Usb && m_transports.usb && m_transports.usb->isOpen()) {
            n = m_transports.usb->read(m_buffer, kReceiveBufferBytes);
        } else {
            idle(kPollMs); // nothing to read from: do not spin
        }
        if (n > 0)
            deliver(sender, m_buffer, n, arrivalNs);
        else
            QCoreApplication::processEvents(); // nothing lives here; not on the reply path
    }
}
