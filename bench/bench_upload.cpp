// Upload speed and CPU use.
//
// Run through bench/run-upload-bench.sh, which starts the simulated devices in the private test
// network. Prints three figures, each measured against a reference in the same run:
//  1. A 1 MiB image (65,536 records of 16 bytes) uploaded to one device without programming
//     delay, against a bare request/response loop that sends the same frames to the same
//     simulator over a plain UDP socket and waits for each answer (JMP_TO_APP, which has
//     none, is repeated for its 30 ms as the upload does). Goal: at most 2.0.
//     Also the process's CPU time during our upload divided by its wall time (goal: at most
//     1.5), and the same while a device stays silent (goal: near 0).
//  2. Ten devices with a 2 ms programming delay per frame: ten uploads at once against one
//     after another. Goal: at most 0.2.
#include "BenchSupport.h"
#include "EncodedFirmware.h"
#include "net/BootFrame.h"
#include "net/BootLoader.h"
#include "net/Discovery.h"
#include "net/Ethernet.h"
#include "upload/Uploader.h"
#include "usb/HID_WIN.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

FixtureInfo target(const char* address, quint16 appPort)
{
    FixtureInfo f;
    f.ipAddress = QHostAddress(QString::fromLatin1(address)).toIPv4Address();
    f.appPort = appPort;
    f.deviceId = f.ipAddress & 0xff;
    return f;
}

// The frames of one upload, built as the bootloader builds them.
std::vector<QByteArray> framesOf(const HexManager& firmware)
{
    std::vector<QByteArray> frames;
    quint8 body[1600];
    quint8 frame[4000];
    auto add = [&](int length) {
        const int n = BootFrame::encode(body, length, frame, int(sizeof frame));
        frames.emplace_back(reinterpret_cast<const char*>(frame), n);
    };
    body[0] = BootFrame::READ_BOOT_INFO;
    add(1);
    body[0] = BootFrame::ERASE_FLASH;
    add(1);
    for (int r = 0; r < firmware.recordCount();) {
        int length = 0;
        body[length++] = BootFrame::PROGRAM_FLASH;
        for (int k = 0; k < 41 && r < firmware.recordCount(); ++k, ++r)
            length += firmware.getRecord(r, body + length);
        add(length);
    }
    const quint32 start = firmware.startAddress();
    const quint32 size = firmware.endAddress() - start;
    int length = 0;
    body[length++] = BootFrame::READ_CRC;
    for (int i = 0; i < 4; ++i)
        body[length++] = quint8(start >> (8 * i));
    for (int i = 0; i < 4; ++i)
        body[length++] = quint8(size >> (8 * i));
    body[length++] = quint8(firmware.crc() & 0xff);
    body[length++] = quint8(firmware.crc() >> 8);
    add(length);
    return frames;
}

// The reference: one plain socket, each frame sent and its answer awaited (sent again after
// 500 ms without one). Returns the wall time in ms, or -1 when the device stopped answering.
qint64 bareLoop(const std::vector<QByteArray>& frames, const char* address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(BootLoader::kPort);
    inet_pton(AF_INET, address, &to.sin_addr);
    char reply[2048];
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& f : frames) {
        int tries = 0;
        for (;;) {
            sendto(fd, f.constData(), size_t(f.size()), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 500) > 0 && recv(fd, reply, sizeof reply, 0) > 0)
                break;
            if (++tries == 10) {
                close(fd);
                return -1;
            }
        }
    }
    // JMP_TO_APP has no answer: sent every 10 ms for 30 ms, as the upload does.
    quint8 jump[8] = {BootFrame::JMP_TO_APP};
    quint8 jumpFrame[16];
    const int jumpLength = BootFrame::encode(jump, 1, jumpFrame, int(sizeof jumpFrame));
    QElapsedTimer jumping;
    jumping.start();
    while (jumping.elapsed() < 30) {
        sendto(fd, jumpFrame, size_t(jumpLength), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        usleep(10000);
    }
    const qint64 ms = timer.elapsed();
    close(fd);
    return ms;
}

} // namespace

namespace {

// What the runs ended with.
struct Results
{
    int done = 0;
    int failed = 0;

    void count(Uploader& uploader)
    {
        QObject::connect(&uploader, &Uploader::done, [this](int) { ++done; });
        QObject::connect(&uploader, &Uploader::failed, [this](int, const QString&) { ++failed; });
    }
};

struct Measured
{
    qint64 ms = 0;
    double cpu = 0;
};

// Uploads to `fixtures`, `parallel` at a time, and waits for all.
Measured upload(Results& results, const Transports& transports, HexManager& firmware,
                QList<FixtureInfo>& fixtures, int parallel)
{
    Uploader uploader(nullptr, TransportMode::Ethernet, transports);
    results.count(uploader);
    const double cpuBefore = BenchSupport::cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < fixtures.size(); i += parallel) {
        for (int k = i; k < qMin(fixtures.size(), i + parallel); ++k)
            uploader.upload(k, &firmware, &fixtures[k]);
        uploader.waitForDone();
    }
    Measured m{timer.elapsed(), BenchSupport::cpuSeconds() - cpuBefore};
    uploader.quit();
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(BenchSupport::quiet);
    QTemporaryDir dir;
    HexManager big;
    HexManager small;
    if (!big.loadHexFile(EncodedFirmware::write(dir.path(), "big", 65536, 1234, 5)) ||
        !small.loadHexFile(EncodedFirmware::write(dir.path(), "small", 8192, 1234, 5))) {
        std::fprintf(stderr, "cannot make the firmware files\n");
        return 1;
    }
    Ethernet ethernet(6600, true);
    if (!ethernet.waitForOwnAddress(3000)) {
        std::fprintf(stderr, "no test network (run bench/run-upload-bench.sh)\n");
        return 1;
    }
    Discovery discovery(ethernet);
    HID_WIN usb;
    const Transports transports{&ethernet, &discovery, &usb};
    Results results;

    // 1. One device, 1 MiB: ours against the bare loop, three rounds each, medians.
    const std::vector<QByteArray> frames = framesOf(big);
    QList<FixtureInfo> one{target("192.168.1.50", 0)};
    std::vector<qint64> ours;
    std::vector<qint64> bare;
    std::vector<double> load;
    for (int round = 0; round < 3; ++round) {
        bare.push_back(bareLoop(frames, "192.168.1.50"));
        const Measured m = upload(results, transports, big, one, 1);
        ours.push_back(m.ms);
        load.push_back(m.cpu / (double(m.ms) / 1000.0));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(bare.begin(), bare.end());
    std::sort(load.begin(), load.end());
    std::printf("1 MiB image, %zu frames: upload %lld ms, bare UDP loop %lld ms (medians of 3)\n",
                frames.size(), static_cast<long long>(ours[1]), static_cast<long long>(bare[1]));
    std::printf("  time ratio: %.2f (goal: at most 2.0)\n", double(ours[1]) / double(bare[1]));
    std::printf("  CPU time / wall time during the upload: %.2f (goal: at most 1.5)\n", load[1]);

    // A device that never answers the connect step: two seconds of waiting, then cancel.
    {
        Uploader uploader(nullptr, TransportMode::Ethernet, transports);
        results.count(uploader);
        FixtureInfo silent = target("192.168.1.51", 0);
        uploader.upload(0, &big, &silent);
        const double cpuBefore = BenchSupport::cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        QEventLoop wait;
        QTimer::singleShot(2000, &wait, &QEventLoop::quit);
        wait.exec();
        const double cpu = BenchSupport::cpuSeconds() - cpuBefore;
        const double seconds = double(timer.elapsed()) / 1000.0;
        uploader.cancel();
        uploader.waitForDone();
        uploader.quit();
        std::printf("  CPU time / wall time while a device is silent: %.4f (goal: near 0)\n",
                    cpu / seconds);
    }

    // 2. Ten devices, 2 ms per frame: all at once against one after another.
    QList<FixtureInfo> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(
            target(qPrintable(QStringLiteral("192.168.1.%1").arg(60 + i)), quint16(7060 + i)));
    const int doneBefore = results.done;
    const Measured serial = upload(results, transports, small, ten, 1);
    const Measured parallel = upload(results, transports, small, ten, 10);
    std::printf("10 devices, %d records each, 2 ms per frame: one after another %lld ms, ten at "
                "once %lld ms\n",
                small.recordCount(), static_cast<long long>(serial.ms),
                static_cast<long long>(parallel.ms));
    std::printf("  ratio: %.3f (goal: at most 0.2)\n", double(parallel.ms) / double(serial.ms));
    std::printf("uploads passed: %d of %d, failed: %d\n", results.done - doneBefore, 20,
                results.failed - 1);
    return results.done - doneBefore == 20 && bare[1] > 0 ? 0 : 1;
}
