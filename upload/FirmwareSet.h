#pragma once

#include "net/Discovery.h"

#include <QVector>

#include <memory>
#include <vector>

class HexManager;

// The firmware files of one run: at most one for each type id and part id, so that every
// device takes one file at most.
class FirmwareSet
{
public:
    FirmwareSet();
    ~FirmwareSet();
    FirmwareSet(FirmwareSet&&) noexcept;
    FirmwareSet& operator=(FirmwareSet&&) noexcept;

    // Takes `file` and returns null, or returns the file of the set that is for the same type
    // id and part id (and `file` is dropped).
    const HexManager* add(std::unique_ptr<HexManager> file);

    // The file for devices of this type id and part id, or null.
    HexManager* fileFor(quint32 typeId, quint8 partId) const;
    // What a search polls for: each file's type id and part id, in the order they were added.
    QVector<Discovery::Kind> kinds() const;
    // In the order they were added.
    const std::vector<std::unique_ptr<HexManager>>& files() const { return m_files; }
    int size() const { return int(m_files.size()); }
    bool isEmpty() const { return m_files.empty(); }

private:
    std::vector<std::unique_ptr<HexManager>> m_files;
};
