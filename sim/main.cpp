// fixture-sim: simulates devices on the local network from a JSON scenario.
#include "RunningMark.h"
#include "Scenario.h"
#include "SimDevice.h"
#include "Wire.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t s_stopRequested = 0;

void requestStop(int)
{
    s_stopRequested = 1;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

} // namespace

int main(int argc, char** argv)
{
    markProgramRunning();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fixture-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates devices that answer discovery polls and ENTER_PROGRAM requests\n"
                       "and run a bootloader that takes firmware uploads.\n"
                       "Each device needs its address on a local interface."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("scenario"), QStringLiteral("JSON scenario file."), QStringLiteral("FILE")},
        {QStringLiteral("summary"),
         QStringLiteral("Write a JSON summary of what the devices saw "
                        "to FILE on exit."),
         QStringLiteral("FILE")},
        {QStringLiteral("ready-file"), QStringLiteral("Create FILE once every socket is bound."),
         QStringLiteral("FILE")},
        {QStringLiteral("duration"), QStringLiteral("Exit after MS milliseconds."),
         QStringLiteral("MS")},
    });
    parser.process(app);
    if (!parser.isSet(QStringLiteral("scenario"))) {
        std::fprintf(stderr, "fixture-sim: --scenario FILE is required\n");
        return 2;
    }
    Scenario scenario;
    QString error;
    if (!loadScenario(parser.value(QStringLiteral("scenario")), &scenario, &error)) {
        std::fprintf(stderr, "fixture-sim: %s\n", qPrintable(error));
        return 2;
    }

    QList<SimDevice*> devices;
    for (const DeviceConfig& config : scenario.devices) {
        auto* device = new SimDevice(config, &app);
        if (!device->open(&error)) {
            std::fprintf(stderr, "fixture-sim: %s\n", qPrintable(error));
            return 2;
        }
        devices.append(device);
    }
    // Polls are broadcasts: one shared socket per poll port hands them to every device.
    for (quint16 port : Wire::kPollPorts) {
        auto* socket = new QUdpSocket(&app);
        if (!socket->bind(QHostAddress::AnyIPv4, port,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            std::fprintf(stderr, "fixture-sim: cannot bind port %u: %s\n", port,
                         qPrintable(socket->errorString()));
            return 2;
        }
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, port, &devices] {
            while (socket->hasPendingDatagrams()) {
                const QNetworkDatagram d = socket->receiveDatagram(2048);
                for (SimDevice* device : devices)
                    device->handlePoll(d.data(), port, d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }

    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &app, [] {
        if (s_stopRequested)
            QCoreApplication::quit();
    });
    stopCheck.start(20);
    if (parser.isSet(QStringLiteral("duration")))
        QTimer::singleShot(parser.value(QStringLiteral("duration")).toInt(), &app,
                           &QCoreApplication::quit);
    // Said before the ready file tells the caller to go on, so that it comes first.
    std::fprintf(stderr, "fixture-sim: %d device(s) running\n", int(devices.size()));
    if (parser.isSet(QStringLiteral("ready-file")) &&
        !writeFile(parser.value(QStringLiteral("ready-file")), "ready\n")) {
        std::fprintf(stderr, "fixture-sim: cannot write the ready file\n");
        return 2;
    }

    const int rc = app.exec();
    if (parser.isSet(QStringLiteral("summary"))) {
        QJsonArray list;
        for (SimDevice* device : devices)
            list.append(device->summary());
        const QJsonObject summary{{QStringLiteral("devices"), list}};
        if (!writeFile(parser.value(QStringLiteral("summary")),
                       QJsonDocument(summary).toJson(QJsonDocument::Indented)))
            std::fprintf(stderr, "fixture-sim: cannot write the summary\n");
    }
    return rc;
}
