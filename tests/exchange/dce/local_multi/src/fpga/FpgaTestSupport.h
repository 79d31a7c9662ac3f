/*
 * Each test starts from a reset simulated card and a new API object, fills in channel lists and
 * contracts through the fixture, then runs single card-programming steps through Access. The
 * simulator logs register accesses in order, and a test can spell out the expected ones with W and
 * R and compare them through SameTrace. The card, the register driver and the logger are shared by
 * the whole process, so SetUp has to bring them to a known state before each test and clear the
 * access log last.
 */
#pragma once

// Card-programming tests: an implementation object whose register driver talks
// to the simulated card, with direct access to the members that card
// programming reads and writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/dce/local_multi/include/FpgaRegister.h"
#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"

namespace fpga_test {
struct FpgaTag {};
}  // namespace fpga_test

// The tag selects this specialization, so another test can define its own accessor under a
// different tag. The state accessors return references, which lets a test change the object's
// state as well as read it.
template <>
struct Quil_U50::TestAccess<fpga_test::FpgaTag> {
    static Quil_U50::U50ConfigInfo& Config(CQuilDceMdApiImpl& api) { return api.m_u50ConfigInfo; }
    static Quil_U50::DceInstrumentType& Inst(CQuilDceMdApiImpl& api, uint32_t n) { return api.m_dceInsTable[n]; }
    static Quil_U50::tcp_session_t& Session(CQuilDceMdApiImpl& api, uint32_t port) { return api.m_sessions[port]; }
    static uint32_t& MaxContractNo(CQuilDceMdApiImpl& api) { return api.m_maxContractNo; }
    static int32_t& LastFlag(CQuilDceMdApiImpl& api) { return api.m_lastFlag; }
    static bool& TcpInitFinished(CQuilDceMdApiImpl& api) { return api.m_isTcpInitFinished; }
    static int32_t& Level2Count(CQuilDceMdApiImpl& api) { return api.m_currLevel2ContractSubCount; }

    static int32_t InitFpga(CQuilDceMdApiImpl& api, uint32_t crc) { return api._InitFpga(crc); }
    // The addressing step alone, without the resets of a whole initialisation.
    static void InitNetAddressing(CQuilDceMdApiImpl& api) { api._InitNetAddressing(); }
    static int32_t SetRegIpAndPort(CQuilDceMdApiImpl& api, uint32_t ipReg, uint32_t portReg, const char* text) {
        Quil_U50::CAddressType address;
        address.UnSafeCopyFrom(text);
        return api._SetRegIpAndPort(ipReg, portReg, address);
    }
    static int32_t Append(CQuilDceMdApiImpl& api, uint32_t reg, int32_t channel) {
        return api._AppendRegChannelValue(reg, channel);
    }
    static int32_t Unsubscribe1(CQuilDceMdApiImpl& api, int32_t channel) {
        return api._ContractUnsubscribeLevel1(channel);
    }
    static int32_t Subscribe1(CQuilDceMdApiImpl& api, int32_t channel) { return api._ContractSubscribeLevel1(channel); }
    static int32_t Unsubscribe2(CQuilDceMdApiImpl& api, int32_t channel) {
        return api._ContractUnsubscribeLevel2(channel);
    }
    static int32_t Subscribe2(CQuilDceMdApiImpl& api, int32_t channel) { return api._ContractSubscribeLevel2(channel); }
    static void CheckLevel2(CQuilDceMdApiImpl& api) { api._CheckLevel2ListEntries(); }
};

namespace fpga_test {

using Access = Quil_U50::TestAccess<FpgaTag>;
using enyx_sim::RegisterAccess;

// The mask the tests configure: error, warning, info and debug, no trace.
constexpr Quil_U50::ELOGLEVEL kLogLevel = static_cast<Quil_U50::ELOGLEVEL>(15);

inline RegisterAccess W(uint64_t index, uint64_t value) { return RegisterAccess{index, value, true}; }
inline RegisterAccess R(uint64_t index, uint64_t value) { return RegisterAccess{index, value, false}; }

inline std::string Describe(const std::vector<RegisterAccess>& accesses) {
    std::string out;
    // The longest line is 42 characters plus the terminator: a letter, two values of up to 16 hex
    // digits and the fixed text, so 64 bytes hold it.
    char line[64];
    for (const RegisterAccess& a : accesses) {
        std::snprintf(line, sizeof(line), "%s 0x%llx = 0x%llx\n", a.isWrite ? "W" : "R",
                      static_cast<unsigned long long>(a.index), static_cast<unsigned long long>(a.value));
        out += line;
    }
    return out;
}

// Compares ordered accesses and names the first difference.
inline ::testing::AssertionResult SameTrace(const std::vector<RegisterAccess>& expected,
                                           const std::vector<RegisterAccess>& actual) {
    // The common part is compared first, so a wrong access is reported at its own index even when
    // the lengths differ too. With 3 expected and 5 actual accesses that agree on the first 3, the
    // length check below reports it and prints the whole actual list.
    const size_t common = expected.size() < actual.size() ? expected.size() : actual.size();
    for (size_t i = 0; i < common; ++i) {
        if (!(expected[i] == actual[i])) {
            return ::testing::AssertionFailure() << "access " << i << " differs\nexpected:\n"
                                                 << Describe({expected[i]}) << "actual:\n"
                                                 << Describe({actual[i]});
        }
    }
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "expected " << expected.size() << " accesses, got " << actual.size()
                                             << "\nactual:\n"
                                             << Describe(actual);
    }
    return ::testing::AssertionSuccess();
}

// One manager object on a fresh simulated card, register driver initialised,
// access log empty.
class FpgaTest : public ::testing::Test {
protected:
    void SetUp() override {
        enyx_sim::Reset();
        // The nothrow form turns a failed allocation into a null pointer, which the next line
        // reports as a test failure.
        m_api.reset(new (std::nothrow) CQuilDceMdApiImpl());
        ASSERT_NE(m_api, nullptr);
        ASSERT_EQ(Quil_U50::CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(Quil_U50::CORE_ID)), 0);
        Config().log_level = kLogLevel;
        // The level goes both into this object's config and into the shared logger, which would
        // otherwise keep whatever level was set before.
        Quil_U50::CCommonLog::GetInstance().SetLogLevel(kLogLevel);
        // This comes after Init so that accesses made while setting up do not show up in a test's
        // trace.
        enyx_sim::ClearRegisterLog();
    }

    CQuilDceMdApiImpl& Api() { return *m_api; }
    Quil_U50::U50ConfigInfo& Config() { return Access::Config(*m_api); }
    Quil_U50::U50ChannelInfo& Channel(int32_t c) { return Config().channelInfo[c]; }

    void SetInsts(int32_t c, const char* insts, bool options = false, bool recvsp = false) {
        Channel(c).insts.UnSafeCopyFrom(insts);
        // Only the exact text "all" sets recvall; "all,m2409" stays an ordinary list. All four
        // fields are written, so a second call for a channel leaves nothing of the first.
        Channel(c).recvall = std::strcmp(insts, "all") == 0;
        Channel(c).options = options;
        Channel(c).recvsp = recvsp;
    }

    // A contract as the snapshot leaves it: id, number, price base and tick.
    void AddContract(uint32_t n, const char* id) {
        Quil_U50::DceInstrumentType& inst = Access::Inst(*m_api, n);
        // Clearing the field and copying at most its size less one keeps the id terminated; a
        // longer id is cut.
        std::memset(inst.inst_id, 0, sizeof(inst.inst_id));
        std::strncpy(inst.inst_id, id, sizeof(inst.inst_id) - 1);
        inst.contract_no = n;
        inst.codec_px = 100;
        inst.price_tick = 1;
        // The highest number only rises: adding contract 5 and then 2 leaves it at 5. The number
        // is also the table index, so it must lie within the table.
        if (n > Access::MaxContractNo(*m_api)) Access::MaxContractNo(*m_api) = n;
    }

    static uint64_t Reg(uint64_t index) { return enyx_sim::RegisterValue(index); }

    std::unique_ptr<CQuilDceMdApiImpl> m_api;
};

}  // namespace fpga_test
