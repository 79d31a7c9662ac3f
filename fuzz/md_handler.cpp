// _MdHandler over one poll's DMA messages. Input: one byte that picks the
// object's variant (its value modulo 3: a channel other than the manager, the
// manager with level 1 on, the manager with level 1 off), then a list of
// messages, each a 16-bit little-endian length and its bytes (the session
// generator's serialised form). Every message is copied to a heap buffer of
// exactly its size, so that any read past it is caught, and every callback
// reads all the bytes of its record. Each message is also checked against what
// the dispatcher must do with it: which slot, if any, at which address, and
// the flag and set-up state the poll leaves.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzImpl.h"
#include "tools/sessiongen/SessionGen.h"

namespace {

// Slot, record offset and size of a record type; slot -1 for the rest.
struct Expected {
    int slot;
    size_t offset;
    size_t size;
};

Expected ExpectedFor(uint16_t type) {
    switch (type) {
        case 0x0200: return {0, 4, sizeof(QuilDceL1MdType)};
        case 0x0700: return {1, 2, sizeof(QuilDceL2ContractBestPriceMdType)};
        case 0x0701: return {2, 2, sizeof(QuilDceL2ArbBestPriceMdType)};
        case 0x0703: return {3, 2, sizeof(QuilDceL2SegQuotaMdType)};
        case 0x0704: return {4, 2, sizeof(QuilDceL2OrderStatisticsMdType)};
        case 0x0705: return {5, 2, sizeof(QuilDceL2DeepOrderVolumeMdType)};
        case 0x0706: return {6, 2, sizeof(QuilDceL2DeepQuoteMdType)};
        default: return {-1, 0, 0};
    }
}

// Sums every byte of each record it is handed and notes the last call.
class SummingSpi : public CQuilDceMdSpi {
public:
    void OnL1Md(const QuilDceL1MdType* p) override { Take(0, p, sizeof(*p)); }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* p) override { Take(1, p, sizeof(*p)); }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* p) override { Take(2, p, sizeof(*p)); }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* p) override { Take(3, p, sizeof(*p)); }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* p) override { Take(4, p, sizeof(*p)); }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* p) override { Take(5, p, sizeof(*p)); }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* p) override { Take(6, p, sizeof(*p)); }
    void OnEvent(const QuilEventType* p) override { Take(7, p, sizeof(*p)); }

    volatile uint64_t sum = 0;
    int calls = 0;
    int lastSlot = -1;
    const void* lpLast = nullptr;

private:
    void Take(int slot, const void* p, size_t size) {
        const uint8_t* lpBytes = static_cast<const uint8_t*>(p);
        uint64_t total = 0;
        for (size_t i = 0; i < size; ++i) total += lpBytes[i];
        sum = sum + total;
        ++calls;
        lastSlot = slot;
        lpLast = p;
    }
};

void Check(bool isOk) {
    if (!isOk) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Access = Quil_U50::TestAccess<FuzzImplTag>;
    static SummingSpi s_spi;
    CQuilDceMdApiImpl& refImpl = Access::Impl(&s_spi);
    if (size == 0) return 0;

    const int variant = data[0] % 3;
    const bool isManager = variant != 0;
    const bool isLevel1 = variant == 1;
    Access::PrepareRecv(refImpl, isManager ? 0 : 5, isLevel1);

    int totalCalls = 0;
    bool isLostPktSeen = false;
    for (const std::vector<uint8_t>& msg : sessiongen::ParseMessages(data + 1, size - 1)) {
        // new[0] is a real allocation of no bytes: reading it is an error too.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[msg.size()]);
        if (!msg.empty()) std::memcpy(copy.get(), msg.data(), msg.size());

        const int callsBefore = s_spi.calls;
        Access::MdHandler(refImpl, copy.get(), msg.size());
        const int calls = s_spi.calls - callsBefore;

        const uint16_t type = msg.size() >= 2 ? static_cast<uint16_t>(msg[0] | msg[1] << 8) : 0;
        const Expected expected = ExpectedFor(type);
        const bool isDelivered = msg.size() >= 2 && expected.slot >= 0 && msg.size() >= expected.offset + expected.size;
        Check(calls == (isDelivered ? 1 : 0));
        if (isDelivered) {
            Check(s_spi.lastSlot == expected.slot);
            Check(s_spi.lpLast == copy.get() + expected.offset);
        }
        if (msg.size() >= 2 && type == 0x0100 && isManager && isLevel1) isLostPktSeen = true;
        totalCalls += calls;
    }
    Check(Access::IsQuote(refImpl) == (totalCalls > 0));
    Check(Access::IsAllInitFinished(refImpl) == !isLostPktSeen);
    return 0;
}
