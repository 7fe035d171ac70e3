#include "Transfer.h"

#include "Frame.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

namespace vuplus {

TransferResult Transfer::Begin(const TransferPlan& plan) {
    Abort();
    const bool kindOk =
        (plan.kind == TransferKind::kBinary && plan.target == 0) ||
        (plan.kind == TransferKind::kXml &&
         (plan.target == KOC_XML_RAM || plan.target == KOC_XML_FLASH || plan.target == KOC_XML_COCPU));
    // The name becomes the firmware name shown to the user: a bare, printable name only.
    bool nameOk = !plan.name.empty() && plan.name.size() < sizeof(InterfaceInfo{}.firmwareName);
    for (unsigned char c : plan.name) nameOk = nameOk && c >= 0x20 && c != 0x7F && c != '/' && c != '\\';
    if (!kindOk || !nameOk || plan.totalSize == 0 || plan.totalSize > kTransferMax) return TransferResult::kRefused;
    plan_ = plan;
    // The announced size is bounded above: reserve it whole, so the file is
    // copied once into place as it arrives (the pages are only touched then).
    bytes_.reserve(plan.totalSize);
    // Large pages where the system gives them on request: a firmware image would otherwise fault
    // its pages in one by one as it arrives.
    const auto at = reinterpret_cast<uintptr_t>(bytes_.data());
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (at + page - 1) & ~(page - 1), to = (at + plan.totalSize) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    crc_ = 0;
    open_ = true;
    return TransferResult::kOk;
}

TransferResult Transfer::Chunk(uint32_t offset, std::span<const uint8_t> bytes) {
    return Chunk(offset, bytes, korcomm::protocol::Crc32(bytes));
}

TransferResult Transfer::Chunk(uint32_t offset, std::span<const uint8_t> bytes, uint32_t bytesCrc) {
    if (!open_) return TransferResult::kRefused;
    if (offset != bytes_.size() || bytes.empty() || bytes.size() > plan_.totalSize - bytes_.size()) {
        Abort();
        return TransferResult::kOutOfOrder;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    crc_ = korcomm::protocol::Crc32Combine(crc_, bytesCrc, bytes.size());
    return TransferResult::kOk;
}

TransferResult Transfer::End(uint32_t announcedCrc, Device& device) {
    if (!open_) return TransferResult::kRefused;
    TransferResult result = TransferResult::kOk;
    if (bytes_.size() != plan_.totalSize) result = TransferResult::kIncomplete;
    else if (announcedCrc != crc_) result = TransferResult::kChecksum;
    if (result == TransferResult::kOk) {
        StoredFile file{plan_.name, std::move(bytes_)};
        if (plan_.kind == TransferKind::kBinary) device.StoreFirmware(std::move(file));
        else device.StoreXml(plan_.target, std::move(file));
    }
    Abort();
    return result;
}

void Transfer::Abort() {
    open_ = false;
    bytes_.clear();
    bytes_.shrink_to_fit();
}

}  // namespace vuplus
