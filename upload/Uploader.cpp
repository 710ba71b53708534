#include "Uploader.h"

#include "DiscoveryDatagram.h"
#include "Ethernet.h"
#include "HID_WIN.h"
#include "UploadTask.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaMethod>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

namespace {

// Connects `signal` of `sender` to the slot of `receiver` with the given signature, when the
// receiver has it (a missing slot that is not optional is logged).
void connectByName(QObject* sender, const QMetaMethod& signal, QObject* receiver,
                   const char* signature, Qt::ConnectionType type, bool optional = false)
{
    const QMetaObject* meta = receiver->metaObject();
    const int index = meta->indexOfMethod(QMetaObject::normalizedSignature(signature));
    if (index < 0) {
        if (!optional)
            qDebug() << "Uploader: the window has no" << signature;
        return;
    }
    QObject::connect(sender, signal, receiver, meta->method(index), type);
}

} // namespace

Uploader::Uploader(QObject* window, int mode, const Transports& transports)
    : QThread(window), window(window), mode(mode), m_transports(transports)
{
    pool = new QThreadPool(this);
    pool->setMaxThreadCount(kMaxThreads);
    if (mode == 0 && transports.ethernet) {
        // Nothing is wanted until a task has a target.
        m_reader.reset(new EthernetReader(*transports.ethernet,
                                          [](const char*, int, quint32) { return false; }));
    }
    if (window) {
        const int index = window->metaObject()->indexOfSignal(kCancelSignal);
        if (index >= 0)
            connect(window, window->metaObject()->method(index), this,
                    metaObject()->method(metaObject()->indexOfSlot("canceled()")),
                    Qt::AutoConnection);
    }
    start(QThread::InheritPriority);
    qDebug() << "Class Uploader created.";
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
    qDebug() << "Class Uploader destroyed.";
}

void Uploader::upload(int context, HexManager* firmware, FixtureInfo* fixture)
{
    auto* task = new UploadTask(context, firmware, fixture, mode, m_transports);
    task->setCareful(m_careful);
    // The task is disposed of on this thread, so that no delivery can reach it while or
    // after it is destroyed.
    task->setAutoDelete(false);
    m_tasks.insert(task);
    connectToWindow(task);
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

void Uploader::connectToWindow(UploadTask* task)
{
    if (!window)
        return;
    connectByName(task, QMetaMethod::fromSignal(&UploadTask::progress), window, kProgressSlot,
                  Qt::AutoConnection);
    connectByName(task, QMetaMethod::fromSignal(&UploadTask::status), window, kStatusSlot,
                  Qt::AutoConnection);
    connectByName(task, QMetaMethod::fromSignal(&UploadTask::done), window, kDoneSlot,
                  Qt::BlockingQueuedConnection);
    connectByName(task, QMetaMethod::fromSignal(&UploadTask::failed), window, kFailedSlot,
                  Qt::BlockingQueuedConnection);
    connectByName(task, QMetaMethod::fromSignal(&UploadTask::failureReason), window,
                  kFailureReasonSlot, Qt::BlockingQueuedConnection, true);
    connectByName(task, QMetaMethod::fromSignal(&UploadTask::secondAttempt), window,
                  kSecondAttemptSlot, Qt::AutoConnection, true);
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

void Uploader::canceled()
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
        if (mode == 0 && m_reader) {
            if (m_reader->wait(kPollMs)) {
                QHostAddress from;
                n = m_reader->receive(reinterpret_cast<char*>(m_buffer), kReceiveBufferBytes, &from,
                                      &arrivalNs);
                sender = from.toIPv4Address();
            }
        } else if (mode == 1 && m_transports.usb && m_transports.usb->isOpen()) {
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
