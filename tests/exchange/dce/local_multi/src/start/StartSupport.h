#pragma once

// What the start-up tests share: configuration files in the working folder,
// a callback object that records every delivery, and the DMA messages the
// simulated card delivers (records, events, generated snapshot sessions).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/dce/interface/QuilDceMdApi.h"
#include "sim/SimCard.h"
#include "tools/sessiongen/SessionGen.h"

namespace start_test {

using Bytes = std::vector<uint8_t>;

// A manager configuration with level 2 alone, its channel sections, and the
// golden register trace of its FPGA set-up (without the start's two reads of
// the build date and version).
extern const char kLevel2OnlyConfig[];
extern const char kLevel2OnlyChannels[];
std::vector<enyx_sim::RegisterAccess> Level2OnlySetUpTrace();

// A steady clock a second further at every reading, for the snapshot wait:
// its timeout falls due within a few polls, without waiting real seconds.
std::chrono::steady_clock::time_point SteppingClock();

// Writes `text` to `name` in the test's working folder; the file's path.
std::string WriteConfigFile(const std::string& name, const std::string& text);

// "[config]" with device xilinx0:<channel> and log_level 15, then `configKeys`
// (one "key=value" a line), then `channelSections` as they are.
std::string ConfigText(int32_t channel, const std::string& configKeys = "", const std::string& channelSections = "");

// A field of a packed record by value: assertions take their arguments by
// reference, which a misaligned field must not be bound to.
template <typename T>
T Unpacked(T value) {
    return value;
}

// Slot numbers of CQuilDceMdSpi.
enum Slot : int32_t {
    kOnL1Md = 0,
    kOnL2ContractBestPriceMd,
    kOnL2ArbBestPriceMd,
    kOnL2SegQuotaMd,
    kOnL2OrderStatisticsMd,
    kOnL2DeepOrderVolumeMd,
    kOnL2DeepQuoteMd,
    kOnEvent,
};

struct Delivery {
    int32_t slot = -1;
    Bytes record;  // copied during the call: the card reuses the message afterwards
};

// Records every callback; thread-safe, since the recovery test reads it while
// another thread's start-up or receive loop delivers.
class RecordingSpi : public CQuilDceMdSpi {
public:
    void OnL1Md(const QuilDceL1MdType* lpMd) override { Record(kOnL1Md, lpMd, sizeof(*lpMd)); }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* lpMd) override {
        Record(kOnL2ContractBestPriceMd, lpMd, sizeof(*lpMd));
    }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* lpMd) override {
        Record(kOnL2ArbBestPriceMd, lpMd, sizeof(*lpMd));
    }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* lpMd) override { Record(kOnL2SegQuotaMd, lpMd, sizeof(*lpMd)); }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* lpMd) override {
        Record(kOnL2OrderStatisticsMd, lpMd, sizeof(*lpMd));
    }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* lpMd) override {
        Record(kOnL2DeepOrderVolumeMd, lpMd, sizeof(*lpMd));
    }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* lpMd) override {
        Record(kOnL2DeepQuoteMd, lpMd, sizeof(*lpMd));
    }
    void OnEvent(const QuilEventType* lpEvent) override;

    std::vector<Delivery> Deliveries() const;
    std::vector<int32_t> Events() const;
    size_t RecordCount() const { return m_recordCount.load(); }

    // Called after each record (with its slot) and each event, on the
    // delivering thread.
    std::function<void(int32_t)> onRecord;
    std::function<void(QuilEventType)> onEvent;

private:
    void Record(int32_t slot, const void* lpRecord, size_t size);

    mutable std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
    std::vector<int32_t> m_events;
    std::atomic<size_t> m_recordCount{0};
};

// A level-1 message: type, two unread bytes, then a patterned record.
Bytes Level1Message(uint8_t tag);
// The record of a level-1 or level-2 message as the callback must see it.
Bytes RecordOf(const Bytes& message);
// Slot that a message type's record goes to.
int32_t SlotOf(uint16_t type);

// The six level-2 types.
extern const uint16_t kLevel2Types[6];

// DMA messages of a complete snapshot session of `spec` (one connection,
// random cuts from `seed`).
std::vector<Bytes> SnapshotMessages(const sessiongen::SnapshotSpec& spec, uint64_t seed = 1);

// Queues one batch on a channel's receive stream of the simulated card.
bool QueueBatch(int32_t channel, const std::vector<Bytes>& batch);

// Object from the factory, destroyed at scope end.
class ApiHolder {
public:
    ApiHolder();
    ~ApiHolder();
    ApiHolder(const ApiHolder&) = delete;
    ApiHolder& operator=(const ApiHolder&) = delete;
    CQuilDceMdApi& operator*() const { return *m_lpApi; }
    CQuilDceMdApi* operator->() const { return m_lpApi; }

private:
    CQuilDceMdApi* m_lpApi;
};

}  // namespace start_test
