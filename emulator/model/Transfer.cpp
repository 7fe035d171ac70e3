#include "emulator/model/Transfer.h"

#include "korcomm/protocol/Frame.h"

#include <algorithm>

namespace vuplus {

TransferResult Transfer::Begin(const TransferPlan &plan, Device *memory)
{
    Abort();
    m_memory = memory;
    const bool kindOk = (plan.kind == TransferKind::kBinary && plan.target == 0) ||
        (plan.kind == TransferKind::kXml &&
         (plan.target == KOC_XML_RAM || plan.target == KOC_XML_FLASH || plan.target == KOC_XML_COCPU));
    // The name becomes the firmware name shown to the user: a bare, printable name only.
    bool nameOk = !plan.name.empty() && plan.name.size() < sizeof(InterfaceInfo{}.firmwareName);
    for (unsigned char c : plan.name)
        nameOk = nameOk && c >= 0x20 && c != 0x7F && c != '/' && c != '\\';
    if (!kindOk || !nameOk || plan.totalSize == 0 || plan.totalSize > kTransferMax)
        return TransferResult::kRefused;
    m_plan = plan;
    // A firmware image refills memory the device has used before; an XML file is small and kept apart.
    if (m_memory && plan.kind == TransferKind::kBinary)
        m_bytes = m_memory->TakeImageRoom(plan.totalSize);
    // The announced size is bounded above: reserve it whole, so the file is copied once into place as it
    // arrives. Memory reserved fresh is made present in one go (in large pages while the system has them
    // at hand): the system clears it either way, and page by page, as the bytes reach each page, costs
    // half as much again.
    const bool fresh = m_bytes.capacity() < plan.totalSize;
    m_bytes.reserve(plan.totalSize);
    if (fresh)
        PrepareMemory(m_bytes.data(), plan.totalSize);
    m_crc = 0;
    m_open = true;
    return TransferResult::kOk;
}

TransferResult Transfer::Chunk(uint32_t offset, std::span<const uint8_t> bytes)
{
    return Chunk(offset, bytes, korcomm::protocol::Crc32(bytes));
}

TransferResult Transfer::Chunk(uint32_t offset, std::span<const uint8_t> bytes, uint32_t bytesCrc)
{
    if (!m_open)
        return TransferResult::kRefused;
    if (offset != m_bytes.size() || bytes.empty() || bytes.size() > m_plan.totalSize - m_bytes.size()) {
        Abort();
        return TransferResult::kOutOfOrder;
    }
    AppendToMemory(m_bytes, bytes.data(), bytes.size());
    m_crc = korcomm::protocol::Crc32Combine(m_crc, bytesCrc, bytes.size());
    return TransferResult::kOk;
}

TransferResult Transfer::End(uint32_t announcedCrc, Device &device)
{
    if (!m_open)
        return TransferResult::kRefused;
    TransferResult result = TransferResult::kOk;
    if (m_bytes.size() != m_plan.totalSize)
        result = TransferResult::kIncomplete;
    else if (announcedCrc != m_crc)
        result = TransferResult::kChecksum;
    if (result == TransferResult::kOk) {
        StoredFile file{m_plan.name, std::move(m_bytes)};
        if (m_plan.kind == TransferKind::kBinary)
            device.StoreFirmware(std::move(file));
        else
            device.StoreXml(m_plan.target, std::move(file));
    }
    Abort();
    return result;
}

void Transfer::Abort()
{
    m_open = false;
    if (m_memory && m_bytes.capacity() > 0)
        m_memory->KeepImageRoom(std::move(m_bytes));
    m_bytes.clear();
    m_bytes.shrink_to_fit();
}

} // namespace vuplus
