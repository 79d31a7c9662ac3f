/*
 * Plays the exchange from one loop: Poll compares the card's registers with the state remembered
 * from the previous poll and acts on the differences, and Trade moves the market and queues the
 * resulting messages. The two meet in the channel masks, one per instrument, which Poll fills when
 * decoding starts and Trade reads to sort messages into one batch per channel. Trade therefore
 * delivers nothing until a Poll has seen decoding on. No lock guards this state, so Poll and Trade
 * must not be called from outside while the thread started by Start is running.
 */
#include "tools/demo/SimulatedExchange.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "exchange/dce/common/FpgaDataType.h"
#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "sim/SimCard.h"

namespace demo {

namespace {

using namespace Quil_U50;

// The sleep between two passes of the loop, and so also the granularity with which trade ticks
// fall due.
constexpr std::chrono::milliseconds kPollInterval{1};
// 100 market ticks a second, a few trades each.
constexpr std::chrono::milliseconds kTradeInterval{10};
// Raw frames per batch of the snapshot session.
constexpr size_t kSnapshotBatch = 8;
// Bits 0-15 of a channel mask.
constexpr uint32_t kChannelBits = 0xFFFFu;

// Lines of the simulated exchange, in the style of the project's utilities;
// they share standard output with the library's log.
#define EXCHANGE_LOG(fmt, ...) \
    (std::printf("[%s] [%d] simulated exchange: " fmt "\n", __func__, __LINE__, ##__VA_ARGS__), std::fflush(stdout))

uint32_t ReadRegister(uint32_t index) { return static_cast<uint32_t>(enyx_sim::RegisterValue(index)); }

// Product letters and delivery digits of a futures id as a level-2 slot holds
// them: up to two lowercase letters from bit 0 of the name word, up to four
// digits from bit 0 of the date word ("m2409": 0x6D and 0x39303432).
void PackProductMonth(const std::string& id, uint32_t& refName, uint32_t& refDate) {
    // Both words are cleared first because the loops only OR bytes in. The position p runs on from
    // the letters to the digits: "jm2409" gives 0x6D6A and 0x39303432.
    refName = 0;
    refDate = 0;
    size_t p = 0;
    for (uint32_t k = 0; k < 2 && p < id.size() && id[p] >= 'a' && id[p] <= 'z'; ++k, ++p) {
        refName |= static_cast<uint32_t>(static_cast<unsigned char>(id[p])) << (8 * k);
    }
    for (uint32_t k = 0; k < 4 && p < id.size() && id[p] >= '0' && id[p] <= '9'; ++k, ++p) {
        refDate |= static_cast<uint32_t>(static_cast<unsigned char>(id[p])) << (8 * k);
    }
}

// A slot's digits select the months they begin: no digits (an entry such as
// "m") every month of the product, "2409" that month only.
bool MonthMatches(uint32_t slotDate, uint32_t date) {
    uint32_t mask = 0;
    for (uint32_t k = 0; k < 4 && ((slotDate >> (8 * k)) & 0xFFu) != 0; ++k) {
        mask |= 0xFFu << (8 * k);
    }
    // A slot of "24" is 0x3432 with mask 0xFFFF, so it matches 0x39303432 ("2409"). A slot of 0
    // gives mask 0 and matches every date. A byte set after a zero byte lies outside the mask, so
    // such a slot matches nothing.
    return (date & mask) == slotDate;
}

// Ids of the instruments whose mask holds the channel's bit, comma-separated.
std::string IdsOfChannel(const Market& refMarket, const std::vector<uint32_t>& masks, uint32_t channel) {
    // The masks are indexed like the market, so there must be no more of them than instruments.
    std::string ids;
    for (size_t i = 0; i < masks.size(); ++i) {
        if ((masks[i] >> channel) & 1u) {
            ids += (ids.empty() ? "" : ",") + refMarket.At(i).info.contract_id;
        }
    }
    return ids;
}

}  // namespace

// m_market is declared before the two mask vectors and so is built first, which lets them take
// their length from it.
SimulatedExchange::SimulatedExchange()
    : m_market(20240726), m_level1Channels(m_market.Size(), 0), m_level2Channels(m_market.Size(), 0) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// if the owner has not done so.
SimulatedExchange::~SimulatedExchange() { Stop(); }

void SimulatedExchange::Start() {
    if (m_thread.joinable()) {
        return;
    }
    // Cleared before the thread exists; after an earlier Stop the flag is still true and the new
    // loop would end at once.
    m_isStopping = false;
    // The thread inherits the signal mask in force when it is created.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    // Blocking before the creation, not inside _Run, leaves no moment in which the new thread
    // could take one of these signals. The caller's own mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    m_thread = std::thread(&SimulatedExchange::_Run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void SimulatedExchange::Stop() {
    // The flag must be set before the join, or the loop would never end. The join waits for the
    // pass in progress, so Stop must not be called from the sent observer on the exchange's
    // thread, which would be joining itself.
    m_isStopping = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SimulatedExchange::_Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextTrade = Clock::now();
    while (!m_isStopping.load()) {
        Poll();
        const Clock::time_point now = Clock::now();
        if (now >= nextTrade) {
            Trade();
            // Counted from now and not from the missed due time, so a delayed pass is not followed
            // by a burst of ticks.
            nextTrade = now + kTradeInterval;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void SimulatedExchange::Poll() {
    _DeliverSnapshot();
    _FollowDecodeStarts();
}

void SimulatedExchange::_DeliverSnapshot() {
    const bool isRawUp = ReadRegister(RAW_UP_ENABLE_L1) == 1;
    // Only a change since the last poll starts or drops a session; an unchanged register goes on
    // to the sending below.
    if (isRawUp != m_isRawUp) {
        m_isRawUp = isRawUp;
        if (isRawUp) {
            // A fresh session of the market as it stands, in segments of
            // realistic sizes.
            const sessiongen::SnapshotSpec spec = m_market.Snapshot();
            sessiongen::SessionKnobs knobs;
            knobs.segMin = 256;
            knobs.segMax = 1460;
            m_snapshot = sessiongen::GenerateSession({sessiongen::BuildSnapshotStream(spec).bytes}, knobs).messages;
            m_nextSnapshotMessage = 0;
            EXCHANGE_LOG("raw-frame upload on: snapshot session of %zu contracts, %zu frames, to %s",
                         spec.contracts.size(), m_snapshot.size(),
                         enyx_sim::ChannelStreamName(kManagerChannel).c_str());
        } else {
            m_snapshot.clear();
            m_nextSnapshotMessage = 0;
            EXCHANGE_LOG("raw-frame upload off");
        }
    }
    if (!m_isRawUp) {
        return;
    }
    const std::string stream = enyx_sim::ChannelStreamName(kManagerChannel);
    // Each poll tops the stream up and leaves the rest for later. With 20 frames and an empty
    // stream that nobody reads yet, frames 0-7 and 8-15 are queued now and 16-19 once a batch has
    // been polled. Market batches for channel 0 use this stream too and count towards the same
    // limit.
    while (m_nextSnapshotMessage < m_snapshot.size() && enyx_sim::PendingBatches(stream) < kMaxPendingBatches) {
        const size_t end = std::min(m_snapshot.size(), m_nextSnapshotMessage + kSnapshotBatch);
        const std::vector<Bytes> batch(m_snapshot.begin() + static_cast<std::ptrdiff_t>(m_nextSnapshotMessage),
                                       m_snapshot.begin() + static_cast<std::ptrdiff_t>(end));
        if (!enyx_sim::QueueMessages(stream, batch)) {
            EXCHANGE_LOG("stream %s refused a batch of the snapshot session", stream.c_str());
            // Moving to the end gives up the rest of this session, so a refusal is not retried and
            // logged at every poll. The next upload starts a new one.
            m_nextSnapshotMessage = m_snapshot.size();
            return;
        }
        m_nextSnapshotMessage = end;
    }
}

void SimulatedExchange::_FollowDecodeStarts() {
    const bool isLevel2On = ReadRegister(START_DECODE_ENABLE_L2) == 1;
    if (isLevel2On != m_isLevel2On) {
        m_isLevel2On = isLevel2On;
        if (isLevel2On) {
            // Registers written after this read go unnoticed until decoding stops and starts
            // again.
            _ReadLevel2Subscriptions();
        } else {
            std::fill(m_level2Channels.begin(), m_level2Channels.end(), 0u);
            EXCHANGE_LOG("level-2 decoding stopped");
        }
    }
    const bool isLevel1On = ReadRegister(START_DECODE_ENABLE_L1) == 1;
    if (isLevel1On != m_isLevel1On) {
        m_isLevel1On = isLevel1On;
        if (isLevel1On) {
            _ReadLevel1Subscriptions();
        } else {
            std::fill(m_level1Channels.begin(), m_level1Channels.end(), 0u);
            EXCHANGE_LOG("level-1 decoding stopped");
        }
    }
}

void SimulatedExchange::_ReadLevel1Subscriptions() {
    for (size_t i = 0; i < m_market.Size(); ++i) {
        const uint32_t contractNo = m_market.At(i).info.contract_no;
        // A number beyond the level-1 range has no register of its own; the check keeps the index
        // inside the block, and such a contract gets no level-1 channel.
        m_level1Channels[i] = contractNo < CONTRACT_NO_MAX_LEVEL1
                                  ? ReadRegister(SUBSCRIBE_LEVEL1_BASE + contractNo) & kChannelBits
                                  : 0u;
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
        const std::string ids = IdsOfChannel(m_market, m_level1Channels, c);
        if (!ids.empty()) {
            EXCHANGE_LOG("level-1 decoding on: channel%u takes %s", c, ids.c_str());
        }
    }
}

void SimulatedExchange::_ReadLevel2Subscriptions() {
    const uint32_t allMask = ReadRegister(SUBSCRIBE_LEVEL2_SUBTYPE_ALL);
    const uint32_t optionMask = ReadRegister(SUBSCRIBE_LEVEL2_SUBTYPE_OPTION);
    std::vector<uint32_t> slotNames(CONTRACT_NO_MAX_LEVEL2);
    std::vector<uint32_t> slotDates(CONTRACT_NO_MAX_LEVEL2);
    for (uint32_t k = 0; k < CONTRACT_NO_MAX_LEVEL2; ++k) {
        // Name and date words alternate, hence the stride of 2: slot 3 is at offset 6 from each
        // base. They are read once here instead of again for every future.
        slotNames[k] = ReadRegister(SUBSCRIBE_LEVEL2_SUBNAME + 2 * k);
        slotDates[k] = ReadRegister(SUBSCRIBE_LEVEL2_SUBDATE + 2 * k);
    }
    for (size_t i = 0; i < m_market.Size(); ++i) {
        const Instrument& inst = m_market.At(i);
        // The all mask takes every level-2 record; options also go by the
        // option mask, futures by a slot of their product and month.
        uint32_t mask = allMask;
        if (inst.isOption) {
            mask |= optionMask;
        } else {
            uint32_t product = 0;
            uint32_t month = 0;
            PackProductMonth(inst.info.contract_id, product, month);
            for (uint32_t k = 0; k < CONTRACT_NO_MAX_LEVEL2; ++k) {
                // The low half of a name word holds the letters, the high half the channels. Name
                // 0x0005006D with date 0 gives every month of "m" to channels 0 and 2. The
                // comparison covers both letter bytes, so "m" does not match a two-letter product.
                // Masks of several matching slots add up.
                if ((slotNames[k] & 0xFFFFu) == product && MonthMatches(slotDates[k], month)) {
                    mask |= slotNames[k] >> 16;
                }
            }
        }
        m_level2Channels[i] = mask & kChannelBits;
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
        const std::string ids = IdsOfChannel(m_market, m_level2Channels, c);
        if (!ids.empty()) {
            EXCHANGE_LOG("level-2 decoding on: channel%u takes %s", c, ids.c_str());
        }
    }
}

void SimulatedExchange::Trade() {
    std::vector<Bytes> batches[kChannels];
    for (size_t t = 0; t < kTradesPerTick; ++t) {
        const size_t i = m_nextTrade;
        // Instruments trade in turn across ticks. The remainder requires a market of at least one
        // instrument.
        m_nextTrade = (m_nextTrade + 1) % m_market.Size();
        m_market.Trade(i);
        const uint32_t level1 = m_isLevel1On ? m_level1Channels[i] : 0u;
        const uint32_t level2 = m_isLevel2On ? m_level2Channels[i] : 0u;
        // The trade has already been made, so prices keep moving even while no channel takes the
        // instrument.
        if (level1 == 0 && level2 == 0) {
            continue;
        }
        const Bytes level1Message = level1 != 0 ? m_market.Level1Message(i) : Bytes{};
        Bytes level2Message;
        if (level2 != 0) {
            level2Message = m_market.Level2Message(i, kLevel2Types[m_nextLevel2Kind]);
            // The kind advances only when a level-2 message was built, and it is shared by all
            // instruments; each channel taking this trade gets the same kind.
            m_nextLevel2Kind = (m_nextLevel2Kind + 1) % 6;
        }
        for (uint32_t c = 0; c < kChannels; ++c) {
            if ((level1 >> c) & 1u) {
                batches[c].push_back(level1Message);
            }
            if ((level2 >> c) & 1u) {
                batches[c].push_back(level2Message);
            }
        }
    }
    for (uint32_t c = 0; c < kChannels; ++c) {
        if (batches[c].empty()) {
            continue;
        }
        // A channel that nobody polls keeps at most kMaxPendingBatches.
        const std::string stream = enyx_sim::ChannelStreamName(c);
        // The order of the conditions matters: the observer hears only of batches that the stream
        // accepted. A batch that finds no room is dropped whole, not kept for the next tick.
        if (enyx_sim::PendingBatches(stream) < kMaxPendingBatches && enyx_sim::QueueMessages(stream, batches[c]) &&
            m_sentObserver) {
            m_sentObserver(c, batches[c]);
        }
    }
}

}  // namespace demo
