#pragma once

#include <QString>
#include <QtGlobal>

class WakeUp;

// The few operations on a native IPv4 datagram socket that the transport needs. Unlike
// QUdpSocket they may be called from any thread.
namespace NativeSocket {

using Handle = qintptr;
constexpr Handle kInvalid = -1;

// A socket bound to `port` on every local IPv4 address, shared with other programs on that
// port and allowed to broadcast, with a receive buffer of (at least asked for) bufferBytes.
// *grantedBytes tells what the system granted. kInvalid on failure, with *error.
Handle open(quint16 port, int bufferBytes, int* grantedBytes, bool* bound, QString* error);
void close(Handle socket);

// One datagram to address:port (host byte order); the bytes written, or -1.
int sendTo(Handle socket, const char* data, int size, quint32 address, quint16 port);
// One pending datagram, never waiting: its length (cut to maxSize) with the sender's address
// in host byte order; 0 when none is pending, -1 on an error. Where the system stamps
// datagrams as they arrive, *arrivalNs (when given) is that moment on the steady clock of
// std::chrono, in nanoseconds; elsewhere it is left as it is.
int receiveFrom(Handle socket, char* buffer, int maxSize, quint32* sender,
                qint64* arrivalNs = nullptr);
// The local address the system would send to `destination` from (host byte order), or 0.
// Nothing is sent.
quint32 routedSource(quint32 destination);
// Waits until a datagram is pending or the wake-up is raised.
void waitReadable(Handle socket, const WakeUp& wake);

} // namespace NativeSocket
