// A configuration file of arbitrary bytes through the loader; a file that
// loads as the manager's then goes through the card programming's text
// parsing against the simulated card: network addressing, the level-2
// multicast groups, the IGMP texts and every channel's level-1 and level-2
// instrument lists. Card initialisation as a whole raises the logger mask to
// trace every register write, so its parsing steps are called one by one with
// the logger silenced.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "include/DateType.h"
#include "sim/SimCard.h"

struct ConfigFuzzTag {};

template <>
struct Quil_U50::TestAccess<ConfigFuzzTag> {
    static CQuilDceMdApiImpl& Impl() {
        static CQuilDceMdApiImpl* s_lpImpl = Make();
        return *s_lpImpl;
    }

    // The loader writes over what it reads and keeps the rest: each input
    // starts from a freshly constructed record.
    static int32_t ReadConfig(CQuilDceMdApiImpl& refImpl, const char* lpPath) {
        refImpl.m_u50ConfigInfo = U50ConfigInfo();
        refImpl.m_configFileName.UnSafeCopyFrom(lpPath);
        return refImpl._ReadConfig();
    }

    static bool IsManager(CQuilDceMdApiImpl& refImpl) {
        return refImpl.m_u50ConfigInfo.channel_id == CQuilDceMdApiImpl::MANAGER_CHANNEL;
    }

    // Every text that card programming parses, whatever the enables say.
    static void ProgramTexts(CQuilDceMdApiImpl& refImpl) {
        refImpl._InitLevel2Input();
        refImpl._InitNetAddressing();
        refImpl._InitIgmp();
        for (int32_t channel = 0; channel < U50ChannelInfo::CHANNEL_SIZE; ++channel) {
            (void)refImpl._ContractSubscribeLevel1(channel);
            (void)refImpl._ContractSubscribeLevel2(channel);
        }
        // The level-2 lists held against the contracts, as after a snapshot.
        refImpl._CheckLevel2ListEntries();
    }

    // Subscription tables back to empty without logging an access (the
    // level-2 slot search would otherwise see the last input's slots), and
    // the card's access and call logs emptied, so that memory stays flat and
    // what an input allocates there is released within the same input.
    static void ResetCard(CQuilDceMdApiImpl& refImpl) {
        for (uint32_t n = 0; n <= kContracts; ++n) enyx_sim::PresetRegister(SUBSCRIBE_LEVEL1_BASE + n, 0);
        for (uint32_t reg :
             {SUBSCRIBE_LEVEL2_SUBTYPE_ALL, SUBSCRIBE_LEVEL2_SUBTYPE_OPTION, SUBSCRIBE_LEVEL2_SUBTYPE_SP}) {
            enyx_sim::PresetRegister(reg, 0);
        }
        // Slots are taken in order from 0, one per new contract, and no
        // access fails here: the first m_currLevel2ContractSubCount are all.
        const int32_t taken = refImpl.m_currLevel2ContractSubCount;
        for (int32_t slot = 0; slot < taken && slot < static_cast<int32_t>(CONTRACT_NO_MAX_LEVEL2); ++slot) {
            enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBNAME + 2 * static_cast<uint32_t>(slot), 0);
            enyx_sim::PresetRegister(SUBSCRIBE_LEVEL2_SUBDATE + 2 * static_cast<uint32_t>(slot), 0);
        }
        refImpl.m_currLevel2ContractSubCount = 0;
        enyx_sim::ClearRegisterLog();
        enyx_sim::ClearCallLog();
    }

private:
    // Contract numbers 1 to kContracts; 4 has no price base (a gap).
    static constexpr uint32_t kContracts = 9;

    static void AddContract(CQuilDceMdApiImpl& refImpl, uint32_t n, const char* lpId) {
        DceInstrumentType& refInst = refImpl.m_dceInsTable[n];
        std::memset(refInst.inst_id, 0, sizeof(refInst.inst_id));
        std::strncpy(refInst.inst_id, lpId, sizeof(refInst.inst_id) - 1);
        refInst.contract_no = n;
        refInst.codec_px = 100;
        refInst.price_tick = 1;
    }

    static CQuilDceMdApiImpl* Make() {
        enyx_sim::Reset();
        CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID));
        CCommonLog::GetInstance().SetLogLevel(static_cast<ELOGLEVEL>(0));
        auto* lpImpl = new CQuilDceMdApiImpl();
        // Futures, options, SP and SPC ids, so that every list test has a match.
        AddContract(*lpImpl, 1, "m2409");
        AddContract(*lpImpl, 2, "m2409-C-3000");
        AddContract(*lpImpl, 3, "SP m2409&m2501");
        AddContract(*lpImpl, 5, "a2501");
        AddContract(*lpImpl, 6, "SPC a2501&m2409");
        AddContract(*lpImpl, 7, "m2501-P-2800");
        AddContract(*lpImpl, 8, "i2409");
        AddContract(*lpImpl, 9, "y2501");
        lpImpl->m_maxContractNo = kContracts;
        return lpImpl;
    }
};

namespace {

using Access = Quil_U50::TestAccess<ConfigFuzzTag>;

// One regular file of this process, rewritten for every input.
class CInputFile {
public:
    CInputFile() {
        std::strcpy(m_path, "/tmp/quil_fuzz_config_XXXXXX");
        m_fd = mkstemp(m_path);
        if (m_fd < 0) Fail("mkstemp");
    }
    ~CInputFile() {
        close(m_fd);
        unlink(m_path);
    }
    CInputFile(const CInputFile&) = delete;
    CInputFile& operator=(const CInputFile&) = delete;

    const char* Path() const { return m_path; }

    // Written over the old bytes, then cut to the new length: a file emptied
    // first would be flushed to disk by the file system on every close.
    void Rewrite(const uint8_t* lpData, size_t nSize) {
        size_t done = 0;
        while (done < nSize) {
            const ssize_t written = pwrite(m_fd, lpData + done, nSize - done, static_cast<off_t>(done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) Fail("pwrite");
            done += static_cast<size_t>(written);
        }
        if (nSize < m_size && ftruncate(m_fd, static_cast<off_t>(nSize)) != 0) Fail("ftruncate");
        m_size = nSize;
    }

private:
    // The harness cannot do its job: stop loudly rather than fuzz nothing.
    [[noreturn]] void Fail(const char* lpWhat) const {
        std::fprintf(stderr, "config fuzzer: %s failed for %s: %s\n", lpWhat, m_path, std::strerror(errno));
        std::abort();
    }

    char m_path[64];
    int m_fd = -1;
    size_t m_size = 0;  // the file's length
};

CInputFile& InputFile() {
    static CInputFile s_file;
    return s_file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CQuilDceMdApiImpl& refImpl = Access::Impl();
    CInputFile& refFile = InputFile();
    refFile.Rewrite(data, size);
    if (Access::ReadConfig(refImpl, refFile.Path()) == 0 && Access::IsManager(refImpl)) {
        Access::ProgramTexts(refImpl);
    }
    Access::ResetCard(refImpl);
    return 0;
}
