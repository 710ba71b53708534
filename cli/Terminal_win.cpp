#include "cli/Terminal.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <mutex>

namespace {

// The length of `bytes` up to its last whole UTF-8 sequence: a write may end inside one.
int wholeUtf8(const QByteArray& bytes)
{
    int i = bytes.size();
    int back = 0;
    while (i > 0 && back < 4 && (quint8(bytes[i - 1]) & 0xc0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0)
        return bytes.size();
    const quint8 lead = quint8(bytes[i - 1]);
    const int need = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    return need > back ? i - 1 : bytes.size();
}

// A console takes UTF-16 through WriteConsoleW whatever its code page (which a console of
// wine, for one, keeps at the system's own for the bytes of WriteFile).
class ConsoleDevice : public QIODevice
{
public:
    explicit ConsoleDevice(HANDLE console) : m_console(console)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.append(data, int(size));
        const int whole = wholeUtf8(m_pending);
        const QString text = QString::fromUtf8(m_pending.constData(), whole);
        m_pending.remove(0, whole);
        const auto* p = reinterpret_cast<const wchar_t*>(text.utf16());
        DWORD left = DWORD(text.size());
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(m_console, p, qMin<DWORD>(left, 8192), &written, nullptr) ||
                written == 0)
                return -1;
            p += written;
            left -= written;
        }
        return size;
    }

private:
    HANDLE m_console;
    std::mutex m_lock;
    QByteArray m_pending; // the start of a sequence that the next write completes
};

} // namespace

QIODevice* consoleDevice(int fd)
{
    const HANDLE handle = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    static ConsoleDevice out(GetStdHandle(STD_OUTPUT_HANDLE));
    static ConsoleDevice err(GetStdHandle(STD_ERROR_HANDLE));
    return fd == 2 ? &err : &out;
}

void useUtf8Console()
{
    SetConsoleOutputCP(CP_UTF8);
}

bool stdoutTakesLiveView()
{
    // A console draws the escape sequences only once asked to; an older one refuses.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode))
        return false; // a pipe or a file
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void binaryStdout()
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}
