// The demo's simulated exchange on the simulated card: what it delivers, and
// to which channel, follows the registers that the library's set-up writes.
// Poll and Trade are called directly, so nothing here depends on timing but
// the one test of the thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exchange/dce/interface/QuilDceMdStruct.h"
#include "exchange/dce/local_multi/include/DmqpDefine.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "include/DateType.h"
#include "public/dma/DriveDMAEnyx.h"
#include "public/reg/DriveRegEnyx.h"
#include "sim/SimCard.h"
#include "support/ProcessSupport.h"
#include "tools/demo/SimulatedExchange.h"
#include "tools/sessiongen/SessionGen.h"

namespace {

using Bytes = std::vector<uint8_t>;
using demo::SimulatedExchange;

// The market's contracts by number (the order of their listing).
const std::vector<std::string> kFutures = {"m2409", "m2501", "y2409", "y2501", "i2409",
                                           "i2501", "p2409", "c2409", "jm2409"};
// With the nine futures these make thirteen contracts, the numbers 1 to 13 that later tests loop
// over.
const std::vector<std::string> kOptions = {"m2409-C-3000", "m2409-P-3000", "m2409-C-3500", "i2409-C-800"};

// The receive stream of one channel, polled as the library polls it.
class ChannelReader {
public:
    // Opens the stream under the same name that Drain uses to ask for pending batches. Init
    // reports success as 0; a test can check the outcome through IsOpen.
    explicit ChannelReader(uint32_t channel) : m_name(enyx_sim::ChannelStreamName(channel)) {
        Quil_U50::CFPGADMANameType name;
        name.UnSafeCopyFrom(m_name.c_str());
        m_isOpen = m_dma.Init(0, name) == 0;
    }
    bool IsOpen() const { return m_isOpen; }
    // Every batch waiting on the stream.
    std::vector<Bytes> Drain() {
        std::vector<Bytes> messages;
        // Asking for the pending count first means RecvOnce is called only when a batch is
        // waiting. The address of messages travels through the library as the opaque pointer and
        // comes back in Collect.
        while (enyx_sim::PendingBatches(m_name) != 0) {
            m_dma.RecvOnce(reinterpret_cast<void*>(&Collect), &messages);
        }
        return messages;
    }

private:
    // The callback is handed over as a plain void*, so the compiler cannot check this signature
    // against what the library calls. The bytes are copied, which keeps the messages valid after
    // the callback returns.
    static void Collect(const uint8_t* data, uint32_t size, void* opaque) {
        static_cast<std::vector<Bytes>*>(opaque)->emplace_back(data, data + size);
    }

    std::string m_name;
    Quil_U50::CDrvDMAEnyx m_dma;
    bool m_isOpen = false;
};

void OpenCard() { ASSERT_EQ(0, Quil_U50::CDrvRegEnyx::GetInstance().Init(0, Quil_U50::CORE_ID)); }

// The type is the little-endian number in the first two bytes; a message too short to hold it
// counts as type 0.
uint16_t TypeOf(const Bytes& message) { return message.size() < 2 ? 0 : sessiongen::GetLe16(message.data()); }

// The instrument id in a level-1 or level-2 message.
std::string NameOf(const Bytes& message) {
    // A level-1 quote carries its struct behind a 4-byte head, while every other type is read as a
    // level-2 record with the name at the record's start.
    const size_t offset = TypeOf(message) == sessiongen::kDmaLevel1Quote
                              ? 4 + offsetof(QuilDceL1MdType, contract_name)
                              : sessiongen::kLevel2RecordOffset;
    if (message.size() < offset + 20) return "";
    const char* lpName = reinterpret_cast<const char*>(message.data() + offset);
    // The name field is 20 bytes wide, and strnlen keeps the read inside it even when the name
    // fills it without a terminator.
    return std::string(lpName, strnlen(lpName, 20));
}

std::set<std::string> Names(const std::vector<Bytes>& messages) {
    std::set<std::string> names;
    for (const Bytes& message : messages) names.insert(NameOf(message));
    return names;
}

std::set<std::string> SetOf(std::vector<std::string> ids) { return std::set<std::string>(ids.begin(), ids.end()); }

// Trades every contract `rounds` times, draining the readers after each tick
// so that no record is held back by a full stream.
void TradeRounds(SimulatedExchange& exchange, size_t rounds, std::vector<ChannelReader*> readers,
                 std::vector<std::vector<Bytes>>& received) {
    // Existing content is kept and new messages are appended, so callers clear the vector between
    // two phases of a test.
    received.resize(readers.size());
    // The added tick makes up for the integer division, which rounds down: 39 trades at 4 per
    // tick, for example, would give 9 ticks and miss three trades.
    const size_t ticks = rounds * (kFutures.size() + kOptions.size()) / SimulatedExchange::kTradesPerTick + 1;
    for (size_t t = 0; t < ticks; ++t) {
        exchange.Trade();
        for (size_t r = 0; r < readers.size(); ++r) {
            const std::vector<Bytes> messages = readers[r]->Drain();
            received[r].insert(received[r].end(), messages.begin(), messages.end());
        }
    }
}

// The TCP payloads of in-order raw-frame messages, joined.
Bytes StreamOf(const std::vector<Bytes>& frames) {
    Bytes stream;
    for (const Bytes& message : frames) {
        const uint8_t* lpIp = message.data() + sessiongen::kRawFrameOffset + sessiongen::kEthHeaderLen;
        // The low nibble counts 32-bit words, so a first byte of 0x45 means a 20-byte IP header.
        const size_t ipLen = 4u * (lpIp[0] & 0x0Fu);
        const size_t totalLen = sessiongen::GetBe16(lpIp + 2);
        const uint8_t* lpTcp = lpIp + ipLen;
        // The high nibble of byte 12 is the TCP header length, again in 32-bit words: 0x50 gives
        // 20 bytes.
        const size_t tcpLen = 4u * (lpTcp[12] >> 4);
        // The payload ends where the IP total length says, not at the end of the message, so
        // padding behind the packet stays out of the stream.
        stream.insert(stream.end(), lpTcp + tcpLen, lpIp + totalLen);
    }
    return stream;
}

bool Contains(const Bytes& stream, const std::string& text) {
    // The terminating zero is part of the search, so "m2409" is not found merely because
    // "m2409-C-3000" is present.
    const std::string needle = text + '\0';
    return std::search(stream.begin(), stream.end(), needle.begin(), needle.end()) != stream.end();
}

TEST(SimulatedExchange, DeliversTheSnapshotSessionWhileTheRawUploadIsOn) {
    OpenCard();
    ChannelReader manager(0);
    ASSERT_TRUE(manager.IsOpen());
    SimulatedExchange exchange;

    exchange.Poll();
    EXPECT_TRUE(manager.Drain().empty()) << "nothing before the upload";

    enyx_sim::PresetRegister(Quil_U50::RAW_UP_ENABLE_L1, 1);
    std::vector<Bytes> frames;
    // The session may take several polls, so the loop goes on until one poll brings nothing new.
    for (;;) {
        exchange.Poll();
        const std::vector<Bytes> batch = manager.Drain();
        if (batch.empty()) break;
        frames.insert(frames.end(), batch.begin(), batch.end());
    }
    ASSERT_FALSE(frames.empty());
    for (const Bytes& frame : frames) EXPECT_EQ(sessiongen::kDmaRaw0, TypeOf(frame));

    // One whole snapshot: contract information first, snapshot quotes last,
    // the final packet flagged, every contract in it.
    const Bytes stream = StreamOf(frames);
    const std::vector<size_t> starts = sessiongen::PacketStarts(stream);
    ASSERT_GE(starts.size(), 2u);
    const size_t last = starts.back();
    // A packet starts with its own length, so the last start plus that length must meet the end of
    // the stream exactly; a cut packet would miss it.
    EXPECT_EQ(stream.size(), last + sessiongen::GetLe16(stream.data() + last)) << "whole packets only";
    EXPECT_EQ(Quil_U50::DMQP_PKG_CONTRACT_INFO, sessiongen::GetLe16(stream.data() + Quil_U50::DMQP_OFF_PKG_TYPE));
    EXPECT_EQ(Quil_U50::DMQP_PKG_SNAP_QUOTE, sessiongen::GetLe16(stream.data() + last + Quil_U50::DMQP_OFF_PKG_TYPE));
    EXPECT_EQ(Quil_U50::DMQP_FLAG_SNAP_END, stream[last + Quil_U50::DMQP_OFF_FLAG]);
    for (const std::string& id : kFutures) EXPECT_TRUE(Contains(stream, id)) << id;
    for (const std::string& id : kOptions) EXPECT_TRUE(Contains(stream, id)) << id;

    // Sent once per upload; a new upload (a re-run of the set-up) gets a new one.
    exchange.Poll();
    EXPECT_TRUE(manager.Drain().empty());
    enyx_sim::PresetRegister(Quil_U50::RAW_UP_ENABLE_L1, 0);
    // This poll lets the exchange see the register at 0. Without it, the two writes would leave
    // the value as the exchange last saw it, and no new upload would be noticed.
    exchange.Poll();
    enyx_sim::PresetRegister(Quil_U50::RAW_UP_ENABLE_L1, 1);
    exchange.Poll();
    const std::vector<Bytes> again = manager.Drain();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(sessiongen::kDmaRaw0, TypeOf(again.front()));
}

TEST(SimulatedExchange, SendsLevel1QuotesToTheChannelsInTheSubscriptionRegisters) {
    OpenCard();
    ChannelReader channel0(0);
    ChannelReader channel1(1);
    ChannelReader channel2(2);
    SimulatedExchange exchange;
    // m2409 (contract 1) on channels 0 and 2, i2409 (contract 5) on channel 2.
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL1_BASE + 1, 0x5);
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL1_BASE + 5, 0x4);

    // Nothing flows before level-1 decoding starts.
    std::vector<std::vector<Bytes>> received;
    exchange.Poll();
    TradeRounds(exchange, 2, {&channel0, &channel1, &channel2}, received);
    for (const auto& messages : received) EXPECT_TRUE(messages.empty());

    enyx_sim::PresetRegister(Quil_U50::START_DECODE_ENABLE_L1, 1);
    exchange.Poll();
    received.clear();
    TradeRounds(exchange, 3, {&channel0, &channel1, &channel2}, received);
    EXPECT_EQ(SetOf({"m2409"}), Names(received[0]));
    EXPECT_TRUE(received[1].empty());
    EXPECT_EQ(SetOf({"m2409", "i2409"}), Names(received[2]));
    // Three rounds trade each contract three times, and each trade of m2409 should bring a quote.
    EXPECT_GE(received[0].size(), 3u);
    for (const auto& messages : received) {
        for (const Bytes& message : messages) {
            EXPECT_EQ(sessiongen::kDmaLevel1Quote, TypeOf(message));
            EXPECT_EQ(4 + sizeof(QuilDceL1MdType), message.size());
        }
    }

    // Decoding stopped (a new set-up begins): the quotes stop.
    enyx_sim::PresetRegister(Quil_U50::START_DECODE_ENABLE_L1, 0);
    exchange.Poll();
    received.clear();
    // Results are stored by position in the reader list, so received[1] is channel 2 here, not
    // channel 1.
    TradeRounds(exchange, 2, {&channel0, &channel2}, received);
    EXPECT_TRUE(received[0].empty());
    EXPECT_TRUE(received[1].empty());
}

TEST(SimulatedExchange, SendsLevel2RecordsByTheSubscriptionSlotsAndMasks) {
    OpenCard();
    ChannelReader channel0(0);
    ChannelReader channel1(1);
    ChannelReader channel2(2);
    ChannelReader channel3(3);
    SimulatedExchange exchange;
    // Slot 0: every month of m for channel 1; slot 1: i2409 for channel 2;
    // options for channel 0; everything for channel 3.
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL2_SUBNAME, 0x6Du | 1u << (16 + 1));
    // Each slot spans two registers, which puts slot 1 at offset 2; 'i' with channel 2 gives
    // 0x40069.
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL2_SUBNAME + 2, 0x69u | 1u << (16 + 2));
    // The month is stored as text with the first character in the lowest byte: 0x32, 0x34, 0x30,
    // 0x39 read "2409". Slot 0 gets no date here and so matches every month.
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL2_SUBDATE + 2, 0x39303432u);
    // These two masks carry no product letter, so their channel bits start at bit 0.
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, 1u << 0);
    enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL2_SUBTYPE_ALL, 1u << 3);
    enyx_sim::PresetRegister(Quil_U50::START_DECODE_ENABLE_L2, 1);
    exchange.Poll();

    std::vector<std::vector<Bytes>> received;
    TradeRounds(exchange, 12, {&channel0, &channel1, &channel2, &channel3}, received);
    EXPECT_EQ(SetOf(kOptions), Names(received[0]));
    // The slot for m brings its futures only; the m options reach channel 0 through the option
    // mask and channel 3 through the mask for everything.
    EXPECT_EQ(SetOf({"m2409", "m2501"}), Names(received[1]));
    EXPECT_EQ(SetOf({"i2409"}), Names(received[2]));
    std::set<std::string> everything = SetOf(kFutures);
    everything.merge(SetOf(kOptions));
    EXPECT_EQ(everything, Names(received[3]));

    // Records of the six kinds, each of its full size.
    std::set<uint16_t> types;
    for (const Bytes& message : received[3]) {
        const uint16_t type = TypeOf(message);
        types.insert(type);
        EXPECT_EQ(sessiongen::kLevel2RecordOffset + sessiongen::Level2RecordSize(type), message.size());
    }
    EXPECT_EQ((std::set<uint16_t>{sessiongen::kDmaL2ContractBestPrice, sessiongen::kDmaL2ArbBestPrice,
                                  sessiongen::kDmaL2SeqQuota, sessiongen::kDmaL2OrderStatistics,
                                  sessiongen::kDmaL2DeepOrderVolume, sessiongen::kDmaL2DeepQuote}),
              types);
}

TEST(SimulatedExchange, KeepsAtMostTwoBatchesOnAChannelThatIsNotPolled) {
    OpenCard();
    SimulatedExchange exchange;
    // No reader is opened for channel 4, so nothing takes its batches away and the stream can only
    // fill up.
    for (uint32_t no = 1; no <= 13; ++no) enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL1_BASE + no, 1u << 4);
    enyx_sim::PresetRegister(Quil_U50::START_DECODE_ENABLE_L1, 1);
    exchange.Poll();
    for (int t = 0; t < 50; ++t) exchange.Trade();
    // Equality shows both sides of the limit: the stream did fill up, and the remaining ticks
    // added nothing.
    EXPECT_EQ(SimulatedExchange::kMaxPendingBatches, enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(4)));
}

// The observer hears of exactly what the streams took: a batch that a full
// stream refused is not reported.
TEST(SimulatedExchange, TellsItsObserverOfEveryBatchAStreamTook) {
    OpenCard();
    ChannelReader channel0(0);
    SimulatedExchange exchange;
    std::vector<std::vector<Bytes>> observed(SimulatedExchange::kChannels);
    std::vector<size_t> batches(SimulatedExchange::kChannels, 0);
    exchange.SetSentObserver([&](uint32_t channel, const std::vector<Bytes>& batch) {
        // A failed assertion returns from the lambda, which keeps a bad channel number from
        // indexing the vectors below.
        ASSERT_LT(channel, SimulatedExchange::kChannels);
        ++batches[channel];
        observed[channel].insert(observed[channel].end(), batch.begin(), batch.end());
    });
    // Every contract on channel 4, which nobody polls; m2409 also on channel 0.
    for (uint32_t no = 1; no <= 13; ++no) {
        // Contract 1 gets 0x11, channels 0 and 4; the others get 0x10, channel 4 alone.
        enyx_sim::PresetRegister(Quil_U50::SUBSCRIBE_LEVEL1_BASE + no, (no == 1 ? 1u : 0u) | 1u << 4);
    }
    enyx_sim::PresetRegister(Quil_U50::START_DECODE_ENABLE_L1, 1);
    exchange.Poll();

    std::vector<std::vector<Bytes>> received;
    TradeRounds(exchange, 5, {&channel0}, received);
    ASSERT_FALSE(received[0].empty());
    // Compares order and bytes, not just counts: channel 0 is drained after each tick, so
    // everything observed there must also have been received.
    EXPECT_EQ(received[0], observed[0]);
    // Counts the batches reported over all rounds, so a refused batch that was still reported
    // would push it past the limit.
    EXPECT_EQ(SimulatedExchange::kMaxPendingBatches, batches[4]);
    EXPECT_EQ(SimulatedExchange::kMaxPendingBatches, enyx_sim::PendingBatches(enyx_sim::ChannelStreamName(4)));
}

TEST(SimulatedExchange, ItsThreadFollowsTheRegistersUntilStopped) {
    OpenCard();
    SimulatedExchange exchange;
    exchange.Start();
    // Written after Start, so the running thread has to pick up the change by itself; this test
    // makes no call to Poll.
    enyx_sim::PresetRegister(Quil_U50::RAW_UP_ENABLE_L1, 1);
    const std::string manager = enyx_sim::ChannelStreamName(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(quil_test::ScaledSeconds(10));
    // The loop ends as soon as a batch is there; the scaled deadline only bounds the wait when
    // none comes.
    while (enyx_sim::PendingBatches(manager) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    exchange.Stop();
    EXPECT_NE(0u, enyx_sim::PendingBatches(manager));
    // A second Stop on an already stopped exchange must return normally.
    exchange.Stop();
}

}  // namespace
