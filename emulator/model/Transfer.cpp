#include "Transfer.h"

#include <algorithm>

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
    if (!kindOk || !nameOk || plan.totalSize > kTransferMax) return TransferResult::kRefused;
    plan_ = plan;
    // The announced size is the peer's word: reserve a little of it, let the
    // bytes that really arrive claim the rest.
    bytes_.reserve(std::min<uint32_t>(plan.totalSize, 1u << 20));
    open_ = true;
    return TransferResult::kOk;
}

TransferResult Transfer::Chunk(uint32_t offset, std::span<const uint8_t> bytes) {
    if (!open_) return TransferResult::kRefused;
    if (offset != bytes_.size() || bytes.empty() || bytes.size() > plan_.totalSize - bytes_.size()) {
        Abort();
        return TransferResult::kOutOfOrder;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return TransferResult::kOk;
}

TransferResult Transfer::End(uint32_t computedCrc, Device& device) {
    if (!open_) return TransferResult::kRefused;
    TransferResult result = TransferResult::kOk;
    if (bytes_.size() != plan_.totalSize) result = TransferResult::kIncomplete;
    else if (computedCrc != plan_.crc) result = TransferResult::kChecksum;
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
