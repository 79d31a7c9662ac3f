/*
 * Supplies the start-up tests with their inputs and the results to compare against. The
 * configuration text and the register trace describe one setup from two sides, so an address, port
 * or instrument changed in one must change in the other. Messages built here reach the simulated
 * card through QueueBatch; RecordingSpi keeps what comes back, and SlotOf and RecordOf give the
 * slot and bytes to expect for each message.
 */
#include "StartSupport.h"

#include <cstring>
#include <fstream>

#include "sim/SimCard.h"
#include "support/TestDir.h"

namespace start_test {

// In slot order: the type at index i belongs to slot i + 1 in SlotOf, because slot 0 is the
// level-1 record.
const uint16_t kLevel2Types[6] = {sessiongen::kDmaL2ContractBestPrice, sessiongen::kDmaL2ArbBestPrice,
                                  sessiongen::kDmaL2SeqQuota,          sessiongen::kDmaL2OrderStatistics,
                                  sessiongen::kDmaL2DeepOrderVolume,   sessiongen::kDmaL2DeepQuote};

namespace {

// The last field tells a write (true) from a read; in a read entry the value is what the card
// returns.
enyx_sim::RegisterAccess W(uint64_t index, uint64_t value) { return enyx_sim::RegisterAccess{index, value, true}; }
enyx_sim::RegisterAccess R(uint64_t index, uint64_t value) { return enyx_sim::RegisterAccess{index, value, false}; }

}  // namespace

const char kLevel2OnlyConfig[] =
    "dce_level1=disabled\n"
    "dce_level2=enabled\n"
    "level2_netport=1\n"
    "multi_ipport_A=239.1.1.1:12581\n"
    "multi_ipport_B=239.1.1.2:12582\n"
    "DSTMAC=11:22:33:44:55:66\n"
    "DSTIP=10.1.2.3\n"
    "DSTPORT=1234\n"
    "SRCMAC=aa:bb:cc:dd:ee:ff\n"
    "SRCIP=10.1.2.4\n"
    "SRCPORT=4321\n";

// m2409 stands under two channels on purpose: the second one takes the path where a slot already
// holds the instrument.
const char kLevel2OnlyChannels[] =
    "[channel0]\ninsts=m2409\n"
    "[channel3]\ninsts=m2409,a2501\n"
    "[channel5]\ninsts=all\noptions=recv\n";

std::chrono::steady_clock::time_point SteppingClock() {
    // Static, so time runs on from one test to the next; the first reading is 1 s, the second 2 s.
    static std::chrono::steady_clock::duration s_now{};
    s_now += std::chrono::seconds(1);
    return std::chrono::steady_clock::time_point(s_now);
}

// The card programming that the configuration above asks for, from the
// register map: word indexes and values as the card sees them.
std::vector<enyx_sim::RegisterAccess> Level2OnlySetUpTrace() {
    std::vector<enyx_sim::RegisterAccess> trace = {
        // level-1 reset; level 1 is disabled, so no level-1 enables
        W(0x110006, 1), W(0x110006, 0), W(0x385, 0), W(0x388, 0), W(0x38D, 0),
        // level-2 reset, sequence restart, input port 1, multicast groups
        W(0x110005, 1), W(0x110005, 0), W(0x110384, 0), W(0x11038E, 0), W(0x110387, 0xC), W(0x1103AC, 0xEF010101),
        W(0x1103AE, 12581), W(0x1103AD, 0xEF010102), W(0x1103AF, 12582),
        // level-2 core addressing
        W(0x110398, 0x11223344), W(0x110399, 0x55660000), W(0x11039B, 0), W(0x11039A, 0x0A010203), W(0x11039D, 0),
        W(0x11039C, 1234), W(0x11039E, 0xAABBCCDD), W(0x11039F, 0xEEFF0000), W(0x1103A1, 0), W(0x1103A0, 0x0A010204),
        W(0x1103A3, 0), W(0x1103A2, 4321),
        // level-1 core addressing, the same addresses
        W(0x398, 0x11223344), W(0x399, 0x55660000), W(0x39B, 0), W(0x39A, 0x0A010203), W(0x39D, 0), W(0x39C, 1234),
        W(0x39E, 0xAABBCCDD), W(0x39F, 0xEEFF0000), W(0x3A1, 0), W(0x3A0, 0x0A010204), W(0x3A3, 0), W(0x3A2, 4321),
        // IGMP reset, IGMP itself off
        W(0x1103B7, 0), W(0x1103B5, 1), W(0x1103B5, 0)};
    // Every subscription of both levels cleared.
    for (uint64_t n = 0; n < 16384; ++n) trace.push_back(W(0xF0000 + n, 0));
    trace.push_back(W(0x1107FD, 0));
    trace.push_back(W(0x1107FE, 0));
    trace.push_back(W(0x1107FF, 0));
    // 256 slots of two words each, so the clearing runs from 0x110800 to 0x1109FF.
    for (uint64_t k = 0; k < 256; ++k) {
        trace.push_back(W(0x110800 + 2 * k, 0));
        trace.push_back(W(0x110801 + 2 * k, 0));
    }
    // A slot's first word holds the channel mask in its upper half and the first letter in its
    // lowest byte; the second holds the digits, first digit lowest. For m2409 that is 0x6D and
    // 0x39303432. Channel 3 adds bit 19, turning 0x0001006D into 0x0009006D, and the second word
    // needs no rewrite. Channel 5 sets its bit, 0x20, in both shared masks.
    const std::vector<enyx_sim::RegisterAccess> subscriptions = {
        // channel 0, m2409: slot 0 empty, taken
        R(0x110800, 0), R(0x110801, 0), W(0x110800, 0x0001006D), W(0x110801, 0x39303432),
        // channel 3, m2409: slot 0 matches, channel bit added
        R(0x110800, 0x0001006D), R(0x110801, 0x39303432), W(0x110800, 0x0009006D),
        // channel 3, a2501: slot 0 holds another, slot 1 empty, taken
        R(0x110800, 0x0009006D), R(0x110801, 0x39303432), R(0x110802, 0), R(0x110803, 0), W(0x110802, 0x00080061),
        W(0x110803, 0x31303532),
        // channel 5: options, then all
        R(0x1107FE, 0), W(0x1107FE, 0x20), R(0x1107FD, 0), W(0x1107FD, 0x20),
        // level-2 decode start; level 1 disabled, so the decode start writes nothing
        W(0x110384, 1)};
    trace.insert(trace.end(), subscriptions.begin(), subscriptions.end());
    return trace;
}

std::string WriteConfigFile(const std::string& name, const std::string& text) {
    const std::string path = quil_test::TestDirectory() + "/" + name;
    // Binary mode keeps line ends as given; the stream closes on return, so the caller finds the
    // text complete.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return path;
}

std::string ConfigText(int32_t channel, const std::string& configKeys, const std::string& channelSections) {
    // configKeys must come before any section header to stay in [config]; the line feed after it
    // ends a last key that has none.
    return "[config]\ndevice=xilinx0:" + std::to_string(channel) + "\nlog_level=15\n" + configKeys + "\n" +
           channelSections;
}

void RecordingSpi::OnEvent(const QuilEventType* lpEvent) {
    const QuilEventType event = *lpEvent;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(static_cast<int32_t>(event));
    }
    // Called after the lock is released, so the hook may itself call Events() or Deliveries(); the
    // mutex is not recursive.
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
    // Raised only after the record is stored: whoever sees a count of n finds at least n entries
    // in Deliveries().
    ++m_recordCount;
    if (onRecord) onRecord(slot);
}

std::vector<Delivery> RecordingSpi::Deliveries() const {
    // The copy is made under the lock, so the caller can walk it while further records arrive.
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
    // The pattern wraps at 256 and starts at tag + 4: with tag 1 the first record byte is 5.
    for (size_t i = 4; i < message.size(); ++i) message[i] = static_cast<uint8_t>(tag + i);
    return message;
}

Bytes RecordOf(const Bytes& message) {
    const uint16_t type = sessiongen::GetLe16(message.data());
    // Any type other than the level-1 quote is taken as level 2; the message must reach at least
    // to the offset.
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
        // No slot has this number; it is also the value of a Delivery that was not filled in.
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

// The factory made the object, so the factory destroys it; with copying deleted, this happens once
// per holder.
ApiHolder::~ApiHolder() { CQuilDceMdApi::DestroyQuilDceMdApi(*m_lpApi); }

}  // namespace start_test
