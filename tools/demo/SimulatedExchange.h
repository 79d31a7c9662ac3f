#pragma once

// The simulated exchange behind the demo: on a thread of its own it plays,
// through the simulated card's control interface, what the exchange's lines
// and the card's firmware deliver to the host.
//
// - While the card's raw-frame upload is on (RAW_UP_ENABLE_L1 = 1), the
//   exchange's TCP snapshot session as raw frames on the manager channel,
//   built from the market as it stands; again at every new upload, as the
//   manager's set-up re-runs.
// - Once level-2 decoding is started, level-2 records of the six kinds for
//   the contracts that each channel subscribed at level 2 (subtype masks and
//   subscription slots).
// - Once level-1 decoding is started, level-1 quotes of the contracts whose
//   level-1 subscription register (SUBSCRIBE_LEVEL1_BASE + contract number)
//   holds the channel's bit.
//
// All it knows of the library's set-up it reads back from the card's
// registers; the subscriptions are read when decoding starts. A channel whose
// stream already holds kMaxPendingBatches batches gets nothing more until its
// program has polled them, so an idle channel costs no memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "tools/demo/Market.h"

namespace demo {

class SimulatedExchange {
public:
    SimulatedExchange();
    ~SimulatedExchange();
    SimulatedExchange(const SimulatedExchange&) = delete;
    SimulatedExchange& operator=(const SimulatedExchange&) = delete;

    // Starts the thread, which calls Poll every millisecond and Trade every
    // 10 ms. It blocks SIGINT and SIGTERM, so that they reach the trading
    // program's threads.
    void Start();
    // Stops and joins the thread; a second call does nothing.
    void Stop();

    // Told of every market batch that a channel's stream took, on the thread
    // that calls Trade: what a program polling that channel can receive. Set
    // it before Start.
    using SentObserver = std::function<void(uint32_t channel, const std::vector<Bytes>& batch)>;
    void SetSentObserver(SentObserver observer) { m_sentObserver = std::move(observer); }

    // One look at the registers: the snapshot session while the raw-frame
    // upload is on; the subscriptions, read back when a level's decoding
    // starts and dropped when it stops.
    void Poll();
    // One market tick: a few trades, and their records to every channel that
    // takes them and has room.
    void Trade();

    static constexpr uint32_t kChannels = 16;
    static constexpr uint32_t kManagerChannel = 0;
    static constexpr size_t kMaxPendingBatches = 2;
    static constexpr size_t kTradesPerTick = 4;

private:
    void _Run();
    void _DeliverSnapshot();
    void _FollowDecodeStarts();
    void _ReadLevel1Subscriptions();
    void _ReadLevel2Subscriptions();

    Market m_market;
    std::vector<Bytes> m_snapshot;  // messages of the current snapshot session
    size_t m_nextSnapshotMessage = 0;
    bool m_isRawUp = false;
    bool m_isLevel1On = false;
    bool m_isLevel2On = false;
    // Channel masks by instrument (index into the market): bit c for channel c.
    std::vector<uint32_t> m_level1Channels;
    std::vector<uint32_t> m_level2Channels;
    size_t m_nextTrade = 0;
    size_t m_nextLevel2Kind = 0;
    SentObserver m_sentObserver;
    std::atomic<bool> m_isStopping{false};
    std::thread m_thread;
};

}  // namespace demo
