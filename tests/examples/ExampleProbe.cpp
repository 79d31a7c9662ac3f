// Linked into the trading example in place of the demo's exchange starter: the
// simulated exchange runs before and after main as in the demo, and every
// level-1 quote and level-2 contract best price that the manager channel's
// stream took is written, once the exchange has stopped, to "sent-records.bin"
// in the working folder: per message a 32-bit length, then its bytes.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "tools/demo/SimulatedExchange.h"
#include "tools/sessiongen/SessionGen.h"

struct ExampleProbeTag {};

template <>
struct Quil_U50::TestAccess<ExampleProbeTag> {
    // The contract index file goes to the working folder, not to /tmp.
    static void IndexFileInWorkingFolder() { CQuilDceMdApiImpl::_InstStaticInfoFolder() = "."; }
};

namespace {

class SentRecordProbe {
public:
    SentRecordProbe() {
        Quil_U50::TestAccess<ExampleProbeTag>::IndexFileInWorkingFolder();
        m_exchange.SetSentObserver([this](uint32_t channel, const std::vector<demo::Bytes>& batch) {
            if (channel != demo::SimulatedExchange::kManagerChannel) return;
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const demo::Bytes& message : batch) {
                const uint16_t type = message.size() < 2 ? 0 : sessiongen::GetLe16(message.data());
                if (type == sessiongen::kDmaLevel1Quote || type == sessiongen::kDmaL2ContractBestPrice) {
                    m_sent.push_back(message);
                }
            }
        });
        m_exchange.Start();
    }
    ~SentRecordProbe() {
        m_exchange.Stop();
        std::FILE* lpFile = std::fopen("sent-records.bin", "wb");
        if (lpFile == nullptr) return;
        for (const demo::Bytes& message : m_sent) {
            const uint32_t size = static_cast<uint32_t>(message.size());
            std::fwrite(&size, sizeof(size), 1, lpFile);
            std::fwrite(message.data(), 1, message.size(), lpFile);
        }
        std::fclose(lpFile);
    }
    SentRecordProbe(const SentRecordProbe&) = delete;
    SentRecordProbe& operator=(const SentRecordProbe&) = delete;

private:
    std::mutex m_mutex;
    std::vector<demo::Bytes> m_sent;
    demo::SimulatedExchange m_exchange;
};

SentRecordProbe g_probe;

}  // namespace
