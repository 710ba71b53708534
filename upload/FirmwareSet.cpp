/*
 * Keeps a run's firmware files, owned by the set, with one file per type id and part id. A new
 * file is added only when no file with its pair is there yet.
 */
#include "upload/FirmwareSet.h"

#include "firmware/HexManager.h"

// Defaulted here, where HexManager is a complete type, as std::unique_ptr needs for destruction.
FirmwareSet::FirmwareSet() = default;
FirmwareSet::~FirmwareSet() = default;
FirmwareSet::FirmwareSet(FirmwareSet&&) noexcept = default;
FirmwareSet& FirmwareSet::operator=(FirmwareSet&&) noexcept = default;

const HexManager* FirmwareSet::add(std::unique_ptr<HexManager> file)
{
    const FirmwareInfo& info = file->info();
    // For example, adding a second file for type 1234, part 5 returns the first, and the new one
    // is destroyed on return.
    if (const HexManager* same = fileFor(info.typeId, info.partId))
        return same;
    m_files.push_back(std::move(file));
    return nullptr;
}

HexManager* FirmwareSet::fileFor(quint32 typeId, quint8 partId) const
{
    // A linear search that returns the first match. add() keeps each pair unique, so that match is
    // the only one.
    for (const std::unique_ptr<HexManager>& file : m_files) {
        if (file->info().typeId == typeId && file->info().partId == partId)
            return file.get();
    }
    return nullptr;
}

QVector<Discovery::Kind> FirmwareSet::kinds() const
{
    QVector<Discovery::Kind> kinds;
    for (const std::unique_ptr<HexManager>& file : m_files)
        kinds.append({file->info().typeId, file->info().partId});
    return kinds;
}
