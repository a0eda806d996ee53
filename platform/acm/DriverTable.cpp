/*
 * Keeps the process-wide driver list, either the standard one or a replacement, and looks entries
 * up by id. Lists are shared and const: a replacement swaps the pointer under the table's lock, so
 * a caller that already took a list or an entry keeps it alive and unchanged. The functions at the
 * end group plain formats into a description and install or remove a replacement.
 */
#include "acm/DriverTable.h"

#include <algorithm>
#include <mutex>

namespace acm {

namespace {

// Each entry gets its own allocation, because its address is its id and must stay put while the
// vector grows.
std::shared_ptr<const DriverList> MakeList(std::vector<AcmDriverDescription> drivers)
{
    auto list = std::make_shared<DriverList>();
    for (auto& description : drivers)
        list->push_back(std::make_shared<DriverEntry>(DriverEntry{std::move(description)}));
    return list;
}

struct Table {
    std::mutex lock;
    std::shared_ptr<const DriverList> replaced; // set by a test
};

Table& TheTable()
{
    static Table table;
    return table;
}

const std::shared_ptr<const DriverList>& StandardList()
{
    // Built on first use: the Windows Media Audio list opens the encoder.
    static const std::shared_ptr<const DriverList> list = MakeList(AcmStandardDrivers());
    return list;
}

} // namespace

DWORD DriverEntry::Support() const
{
    return description.support | (description.enabled ? 0 : ACMDRIVERDETAILS_SUPPORTF_DISABLED);
}

DWORD DriverEntry::FormatSize(const AcmDriverFormatTag& tag)
{
    size_t size = sizeof(WAVEFORMATEX);
    for (const auto& format : tag.formats)
        size = std::max(size, format.Size());
    return static_cast<DWORD>(size);
}

DWORD DriverEntry::MaxFormatSize() const
{
    DWORD size = sizeof(WAVEFORMATEX);
    for (const auto& tag : description.tags)
        size = std::max(size, FormatSize(tag));
    return size;
}

std::shared_ptr<const DriverList> CurrentDrivers()
{
    Table& table = TheTable();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.replaced)
            return table.replaced;
    }
    // The lock is released by now, so building the standard list on first use does not run under
    // it.
    return StandardList();
}

void ReplaceDrivers(std::shared_ptr<const DriverList> drivers)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.replaced = std::move(drivers);
}

std::shared_ptr<const DriverEntry> FindDriver(HACMDRIVERID id)
{
    auto list = CurrentDrivers();
    // `id` is only compared with entry addresses, never followed, so an unknown one yields null.
    for (const auto& entry : *list)
        if (entry->Id() == id)
            return entry;
    return nullptr;
}

} // namespace acm

AcmDriverDescription AcmDriverDescription::WithFormats(const std::string& name, const std::vector<AcmFormatRecord>& formats)
{
    AcmDriverDescription driver;
    driver.shortName = name;
    driver.longName = name;
    for (const auto& format : formats) {
        WORD tag = format.Format().wFormatTag;
        // Groups by tag in order of first appearance: formats tagged 1, 85, 1 give two entries,
        // the first holding two formats.
        auto it = std::find_if(driver.tags.begin(), driver.tags.end(), [tag](const auto& t) { return t.tag == tag; });
        if (it == driver.tags.end()) {
            driver.tags.push_back(AcmDriverFormatTag{tag, "", {}});
            it = driver.tags.end() - 1;
        }
        it->formats.push_back(format);
    }
    return driver;
}

void AcmReplaceDrivers(std::vector<AcmDriverDescription> drivers) { acm::ReplaceDrivers(acm::MakeList(std::move(drivers))); }

void AcmRestoreDrivers() { acm::ReplaceDrivers(nullptr); }
