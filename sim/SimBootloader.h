#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <array>

// The resident bootloader of one simulated device: it takes request frames, keeps a NOR flash
// of the program flash window (erasing sets every byte to 0xFF, programming can only clear
// bits) and builds the reply bodies. Written from the frame and record rules alone, apart
// from the product's decoder, so that the tests check one against the other.
class SimBootloader
{
public:
    struct Config
    {
        quint32 typeId = 0;  // what READ_BOOT_INFO reports
        quint32 address = 0; // IPv4, host order
        std::array<quint8, 16> key{};
        std::array<quint8, 4> mask{};
        bool wrongCrc = false; // READ_CRC answers a CRC that is off
    };

    explicit SimBootloader(const Config& config);

    // Takes one datagram. When it holds a request frame whose CRC checks, returns true with
    // the command code, and the reply body (code and payload, no CRC) in *reply, empty when
    // the command has no reply.
    bool handle(const QByteArray& datagram, quint8* command, QByteArray* reply);

    QJsonObject summary() const;

    // Encodes a reply body as a frame: SOH, body and CRC (low byte first) with 0x01, 0x04 and
    // 0x10 preceded by 0x10, EOT.
    static QByteArray frame(const QByteArray& body);
    static QString commandName(quint8 code);

private:
    static bool unframe(const QByteArray& datagram, QByteArray* body);
    void program(const QByteArray& records);
    quint8* flash();

    Config m_config;
    QByteArray m_flash; // the program flash window, made on first use
    // Address bases of the records, kept from one frame to the next as a file's are.
    quint32 m_segmentBase = 0;
    quint32 m_linearBase = 0;
    QMap<QString, int> m_commands;
    QSet<QByteArray> m_distinctRecords; // every record line taken, as it came
    bool m_endOfFile = false;
    int m_badFrames = 0;
    int m_records = 0;
    qint64 m_bytes = 0;
    int m_badRecords = 0;
    quint32 m_lowest = 0xffffffff;
    quint32 m_highestEnd = 0;
    bool m_appStarted = false;
};
