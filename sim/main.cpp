// fixture-sim: simulates devices on the local network from a JSON scenario.
#include "clock/NearestWord.h"
#include "clock/RunningMark.h"
#include "firmware/Wire.h"
#include "sim/Scenario.h"
#include "sim/SimDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>

namespace {

// Set only by the signal handler. A 20 ms timer in main reads it and quits the event loop, so the
// handler touches nothing but this flag.
volatile std::sig_atomic_t s_stopRequested = 0;

void requestStop(int)
{
    s_stopRequested = 1;
}

// False when the file cannot be opened or fewer bytes were written than given.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Each device of the scenario with its sockets open; false (and why) when one cannot be.
bool openDevices(const Scenario& scenario, QObject* owner, QList<SimDevice*>* devices,
                 QString* error)
{
    for (const DeviceConfig& config : scenario.devices) {
        // Each device is parented to `owner`, so a device that fails to open is still deleted with
        // it, though it is not appended to `devices`.
        auto* device = new SimDevice(config, owner);
        // Stops at the first failure; `error` then holds that device's reason, and the devices
        // opened before it stay open.
        if (!device->open(error))
            return false;
        devices->append(device);
    }
    return true;
}

// Polls are broadcasts: one shared socket per poll port hands them to every device.
bool listenForPolls(QObject* owner, const QList<SimDevice*>* devices)
{
    for (quint16 port : Wire::kPollPorts) {
        auto* socket = new QUdpSocket(owner);
        // ShareAddress and ReuseAddressHint let the bind succeed while other sockets use the same
        // poll port.
        if (!socket->bind(QHostAddress::AnyIPv4, port,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            std::fprintf(stderr, "fixture-sim: cannot bind port %u: %s\n", port,
                         qPrintable(socket->errorString()));
            return false;
        }
        // The lambda keeps the `devices` pointer, so the list must outlive the sockets; main's
        // list lives until after exec returns.
        QObject::connect(socket, &QUdpSocket::readyRead, socket, [socket, port, devices] {
            while (socket->hasPendingDatagrams()) {
                // Datagrams longer than 2048 bytes are cut to 2048 before the devices see them.
                const QNetworkDatagram d = socket->receiveDatagram(2048);
                // Every device is given every poll, together with the port it came in on; each
                // device decides for itself whether to answer.
                for (SimDevice* device : *devices)
                    device->handlePoll(d.data(), port, d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }
    return true;
}

void writeSummary(const QString& path, const QList<SimDevice*>& devices)
{
    QJsonArray list;
    for (SimDevice* device : devices)
        list.append(device->summary());
    // The file holds {"devices": [...]}, one summary per device, in scenario order.
    const QJsonObject summary{{QStringLiteral("devices"), list}};
    if (!writeFile(path, QJsonDocument(summary).toJson(QJsonDocument::Indented)))
        std::fprintf(stderr, "fixture-sim: cannot write the summary\n");
}

// Why the call did not parse: an unknown option as it was typed, with the nearest known one.
QString parseError(const QCommandLineParser& parser, const QStringList& args)
{
    // Qt reports unknown options without their dashes, so the arguments are searched for the
    // spelling that was typed. For example "--sumary=x" gives name "--sumary", which matches
    // "sumary" once its dashes are stripped.
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    QString typed = unknown.first();
    for (const QString& arg : args.mid(1)) {
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        if (name.startsWith(QLatin1Char('-')) &&
            QString(name).remove(QRegularExpression(QStringLiteral("^-+"))) == unknown.first()) {
            typed = name;
            break;
        }
    }
    const QString guess =
        nearestWord(typed, {QStringLiteral("--scenario"), QStringLiteral("--summary"),
                            QStringLiteral("--ready-file"), QStringLiteral("--duration"),
                            QStringLiteral("--help"), QStringLiteral("--version")});
    // The hint is left out when nearestWord returns an empty string.
    return QStringLiteral("unknown option '%1'%2")
        .arg(typed, guess.isEmpty() ? QString() : QStringLiteral("; did you mean %1?").arg(guess));
}

void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Simulates devices that answer discovery polls and ENTER_PROGRAM requests\n"
                       "and run a bootloader that takes firmware uploads.\n"
                       "Each device needs its address on a local interface."));
    parser.addHelpOption();
    parser.addVersionOption();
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
}

} // namespace

int main(int argc, char** argv)
{
    markProgramRunning();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fixture-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FIRMWARE_TOOLS_VERSION));
    QCommandLineParser parser;
    addOptions(parser);
    // Exit status 2 means the call or the setup failed; --help and --version exit with 0 before
    // any scenario is read.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "fixture-sim: %s (see fixture-sim --help)\n",
                     qPrintable(parseError(parser, app.arguments())));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("fixture-sim %s\n", FIRMWARE_TOOLS_VERSION);
        return 0;
    }
    if (!parser.isSet(QStringLiteral("scenario"))) {
        std::fprintf(stderr, "fixture-sim: --scenario FILE is required\n");
        return 2;
    }
    Scenario scenario;
    QString error;
    QList<SimDevice*> devices;
    // openDevices runs only if the scenario loaded, so `error` always holds the reason from the
    // step that failed.
    if (!loadScenario(parser.value(QStringLiteral("scenario")), &scenario, &error) ||
        !openDevices(scenario, &app, &devices, &error)) {
        std::fprintf(stderr, "fixture-sim: %s\n", qPrintable(error));
        return 2;
    }
    // listenForPolls prints its own message, so none is printed here.
    if (!listenForPolls(&app, &devices))
        return 2;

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
    // Written only once every device socket and every poll socket is bound, so a caller that waits
    // for this file can start sending at once.
    if (parser.isSet(QStringLiteral("ready-file")) &&
        !writeFile(parser.value(QStringLiteral("ready-file")), "ready\n")) {
        std::fprintf(stderr, "fixture-sim: cannot write the ready file\n");
        return 2;
    }

    // The summary is written however the loop ended, whether by --duration or by SIGTERM/SIGINT
    // through the stop check.
    const int rc = app.exec();
    if (parser.isSet(QStringLiteral("summary")))
        writeSummary(parser.value(QStringLiteral("summary")), devices);
    return rc;
}
