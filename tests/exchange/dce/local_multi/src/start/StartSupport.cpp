/*
 * Makes the input of the start-up tests and captures what comes out. Messages built here are
 * queued on the simulated card, the API under test polls them and calls the recorder, and the
 * tests compare the recorded bytes with those cut from the original message. The recorder's lists
 * share one mutex, which is released before a test's hook runs, so a hook may read the recorder or
 * queue more messages.
 */
#include "StartSupport.h"

#include <cstring>
#include <fstream>

#include "sim/SimCard.h"
#include "support/TestDir.h"

namespace start_test {

// Tests pick types by index, so the order matters: type i goes to slot i + 1, for example index 5
// to kOnL2DeepQuoteMd.
const uint16_t kLevel2Types[6] = {sessiongen::kDmaL2ContractBestPrice, sessiongen::kDmaL2ArbBestPrice,
                                  sessiongen::kDmaL2SeqQuota,          sessiongen::kDmaL2OrderStatistics,
                                  sessiongen::kDmaL2DeepOrderVolume,   sessiongen::kDmaL2DeepQuote};

std::string WriteConfigFile(const std::string& name, const std::string& text) {
    // An existing file of that name is replaced; the stream closes on return, before the caller
    // can use the path.
    const std::string path = quil_test::TestDirectory() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
}

std::string ConfigText(int32_t channel, const std::string& configKeys, const std::string& channelSections) {
    // The newline after configKeys keeps a last key without one apart from the first section
    // header.
    return "[config]\ndevice=xilinx0:" + std::to_string(channel) + "\nlog_level=15\n" + configKeys + "\n" +
           channelSections;
}

void RecordingSpi::OnEvent(const QuilEventType* lpEvent) {
    const QuilEventType event = *lpEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(static_cast<int32_t>(event));
    }
    // Called without the lock: m_mutex is not recursive, and a hook that calls Events() would
    // deadlock.
    if (onEvent) onEvent(event);
}

void RecordingSpi::Record(int32_t slot, const void* lpRecord, size_t size) {
    Delivery delivery;
    delivery.slot = slot;
    const uint8_t* lpBytes = static_cast<const uint8_t*>(lpRecord);
    delivery.record.assign(lpBytes, lpBytes + size);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(std::move(delivery));
    }
    // Raised after the append and before the hook, so the hook for the first record already sees a
    // count of 1.
    ++m_recordCount;
    if (onRecord) onRecord(slot);
}

std::vector<Delivery> RecordingSpi::Deliveries() const {
    // Returns a copy made under the lock, so the caller can walk it while another thread delivers.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deliveries;
}

std::vector<int32_t> RecordingSpi::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

Bytes Level1Message(uint8_t tag) {
    Bytes message(4 + sessiongen::kLevel1RecordSize, 0);
    sessiongen::PutLe16(message.data(), sessiongen::kDmaLevel1Quote);
    // The pattern wraps at 256; tag 1 starts the record with 5, 6, 7.
    for (size_t i = 4; i < message.size(); ++i) message[i] = static_cast<uint8_t>(tag + i);
    return message;
}

Bytes RecordOf(const Bytes& message) {
    const uint16_t type = sessiongen::GetLe16(message.data());
    // Any type but level 1 is cut as level 2, so event messages must not be passed.
    const size_t offset = type == sessiongen::kDmaLevel1Quote ? 4 : sessiongen::kLevel2RecordOffset;
    return Bytes(message.begin() + static_cast<std::ptrdiff_t>(offset), message.end());
}

int32_t SlotOf(uint16_t type) {
    switch (type) {
        case sessiongen::kDmaLevel1Quote: return kOnL1Md;
        case sessiongen::kDmaL2ContractBestPrice: return kOnL2ContractBestPriceMd;
        case sessiongen::kDmaL2ArbBestPrice: return kOnL2ArbBestPriceMd;
        case sessiongen::kDmaL2SeqQuota: return kOnL2SegQuotaMd;
        case sessiongen::kDmaL2OrderStatistics: return kOnL2OrderStatisticsMd;
        case sessiongen::kDmaL2DeepOrderVolume: return kOnL2DeepOrderVolumeMd;
        case sessiongen::kDmaL2DeepQuote: return kOnL2DeepQuoteMd;
        // Types without a record slot, such as events, end here.
        default: return -1;
    }
}

std::vector<Bytes> SnapshotMessages(const sessiongen::SnapshotSpec& spec, uint64_t seed) {
    const sessiongen::SnapshotStream snapshot = sessiongen::BuildSnapshotStream(spec);
    sessiongen::SessionKnobs knobs;
    knobs.seed = seed;
    return sessiongen::GenerateSession({snapshot.bytes}, knobs).messages;
}

bool QueueBatch(int32_t channel, const std::vector<Bytes>& batch) {
    return enyx_sim::QueueMessages(enyx_sim::ChannelStreamName(static_cast<uint32_t>(channel)), batch);
}

ApiHolder::ApiHolder() : m_lpApi(&CQuilDceMdApi::CreateQuilDceMdApi()) {}

// The factory's counterpart releases the object; the holder cannot be copied, so this happens
// once.
ApiHolder::~ApiHolder() { CQuilDceMdApi::DestroyQuilDceMdApi(*m_lpApi); }

}  // namespace start_test
