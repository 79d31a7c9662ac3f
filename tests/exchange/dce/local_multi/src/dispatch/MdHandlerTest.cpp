// The receive-loop dispatcher: DMA messages from the simulated card's stream
// (and, where the exact address matters, from the test's own buffers) to the
// callback object.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"
#include "sim/SimCard.h"
#include "support/LogCapture.h"

using Quil_U50::U50UserData;

// Checks how _MdHandler sorts DMA messages by the 16-bit type at their start and hands the records
// to a callback object. MdHandlerTag picks the TestAccess specialization through which the tests
// reach the API object's internals. A test normally calls Start, which opens a simulated stream
// and attaches a SpySpi, then queues messages and calls Poll, or passes its own buffer straight to
// Handle. Calls recorded by the spy, the isQuote flag in the shared U50UserData and captured log
// lines then show what the dispatcher did. Attaching has to come before dispatch, because the
// handler finds its API object through that user data and the callback object through the API
// object.
struct MdHandlerTag {};

template <>
struct Quil_U50::TestAccess<MdHandlerTag> {
    // The channel's stream opened the way start-up opens it.
    static bool Open(CQuilDceMdApiImpl& refApi, int32_t channel) {
        // The card registers are initialised before the DMA stream, and a failure here returns
        // before the configuration or the stream is touched.
        if (CDrvRegEnyx::GetInstance().Init(0, static_cast<uint16_t>(CORE_ID)) != 0) return false;
        // The stream name is built around the channel number, so channel 7 gives
        // CUSTOM_CHAN7_DATA.
        CFPGADMANameType name("CUSTOM_CHAN");
        name.Append(channel);
        name.Append("_DATA");
        // The dispatcher's behaviour depends on this number as well as the stream: log lines name
        // the channel, and a 0x0100 message is treated differently on channel 0 than on channel 3
        // or 5.
        refApi.m_u50ConfigInfo.channel_id = channel;
        return refApi.m_drvDMAEnyx.Init(0, name) == 0;
    }
    // Completes the two links the handler follows, from user data to API object and from there to
    // the callback object. Tests for a missing link skip this step or undo part of it. The spy has
    // to outlive its use by the API object.
    static void Attach(CQuilDceMdApiImpl& refApi, CQuilDceMdSpi& refSpi) {
        refApi.m_quilDceMdSpiOptional = CKELOptional<CQuilDceMdSpi>(refSpi);
        refApi.m_u50UserData.lpMdApi = &refApi;
        refApi.m_u50UserData.userDataType = CALL_BACK;
    }
    // One turn of the receive loop without its set-up step.
    static bool Poll(CQuilDceMdApiImpl& refApi) {
        // Cleared first because the handler sets the flag for a delivered record but does not
        // reset it for other messages. Without this, a true value from an earlier poll would be
        // returned again.
        refApi.m_u50UserData.isQuote = false;
        // The callback travels as an untyped pointer, so the compiler cannot check that
        // _MdHandler's signature still matches what RecvOnce calls. One call can deliver several
        // queued messages.
        refApi.m_drvDMAEnyx.RecvOnce(reinterpret_cast<void*>(&CQuilDceMdApiImpl::_MdHandler), &refApi.m_u50UserData);
        return refApi.m_u50UserData.isQuote;
    }
    // Unlike Poll, this leaves isQuote as it was, so a test that checks the flag has to know its
    // value beforehand.
    static void Handle(const unsigned char* lpMsg, unsigned int len, void* lpUserData) {
        CQuilDceMdApiImpl::_MdHandler(lpMsg, len, lpUserData);
    }
    // The name passed as the first argument ends up as the function field of the short-message
    // warning, which is how a caller other than _MdHandler is told apart in the log.
    static int32_t DispatchLevel2(CQuilDceMdSpi& refSpi, uint32_t type, const unsigned char* lpMsg, unsigned int len,
                                  bool* lpIsQuote) {
        return CQuilDceMdApiImpl::_DispatchLevel2("_TcpHandler", refSpi, type, lpMsg, len, lpIsQuote);
    }
    static U50UserData& UserData(CQuilDceMdApiImpl& refApi) { return refApi.m_u50UserData; }
    static void SetLevel1(CQuilDceMdApiImpl& refApi, bool isEnabled) {
        refApi.m_u50ConfigInfo.enabled_mask.dcelevel1 = isEnabled;
    }
    // Returns a reference so that a test can set the flag to true and later see whether an event
    // cleared it.
    static bool& AllInitFinished(CQuilDceMdApiImpl& refApi) { return refApi.m_isAllInitFinished; }
};

namespace {

using Access = Quil_U50::TestAccess<MdHandlerTag>;

// One callback as the spy saw it: slot, address, the record's bytes (copied,
// the message is gone afterwards) and whether isQuote was already set.
struct Call {
    // 0 is the level-1 callback, 1 to 6 are the level-2 callbacks in the order of kRecordTypes,
    // and 7 is OnEvent.
    int slot;
    // Kept for address comparison only. It points into the message buffer, so the contents are
    // checked through the copied bytes instead.
    const void* lpRecord;
    std::vector<uint8_t> bytes;
    bool isQuoteSet;
};

class SpySpi : public CQuilDceMdSpi {
public:
    // Without user data the spy still records calls, but isQuoteSet is then false in each of them.
    explicit SpySpi(const U50UserData* lpUserData = nullptr) : m_lpUserData(lpUserData) {}

    void OnL1Md(const QuilDceL1MdType* p) override { Record(0, p, sizeof(*p)); }
    void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* p) override { Record(1, p, sizeof(*p)); }
    void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* p) override { Record(2, p, sizeof(*p)); }
    void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* p) override { Record(3, p, sizeof(*p)); }
    void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* p) override { Record(4, p, sizeof(*p)); }
    void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* p) override { Record(5, p, sizeof(*p)); }
    void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* p) override { Record(6, p, sizeof(*p)); }
    // Slot 7 has no row in kRecordTypes. Tests that send 0x0100 messages expect no call here,
    // since the dispatcher handles those itself.
    void OnEvent(const QuilEventType* p) override { Record(7, p, sizeof(*p)); }

    std::vector<Call> calls;

private:
    // Copies exactly the record's size from the address received, so a wrong offset changes the
    // bytes as well as the pointer.
    void Record(int slot, const void* p, size_t size) {
        const uint8_t* lpBytes = static_cast<const uint8_t*>(p);
        // The flag is read during the callback, which is what lets a test prove it was set before
        // the call and not just by the end of dispatch.
        calls.push_back({slot, p, std::vector<uint8_t>(lpBytes, lpBytes + size),
                         m_lpUserData != nullptr && m_lpUserData->isQuote});
    }
    // A pointer into the API object and not a copy, because the flag's value at the moment of each
    // callback is needed.
    const U50UserData* m_lpUserData;
};

// A message of `len` bytes: the type, then a byte pattern that differs per
// position so that a record handed at the wrong offset shows.
std::vector<uint8_t> Message(uint16_t type, size_t len) {
    std::vector<uint8_t> msg(len);
    // Multiplying by 7 modulo 256 gives no repeat within 256 consecutive positions: the bytes run
    // 3, 10, 17 and so on.
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i * 7 + 3);
    // The type overwrites the first two bytes in host byte order. With a length of 0 or 1 there is
    // no room for it, so Message(0x0700, 1) is just the byte 3.
    if (len >= 2) std::memcpy(msg.data(), &type, sizeof(type));
    return msg;
}

// One row per deliverable message type. The record starts at offset, and offset + size is the
// shortest message the dispatcher accepts for that type.
struct RecordType {
    const char* name;
    uint16_t type;
    int slot;
    size_t offset;
    size_t size;
};

// Row order matters: two tests compare slots with positions in this table, so row i must have slot
// i. The level-1 record begins at byte 4, the level-2 records directly after the type at byte 2.
const RecordType kRecordTypes[] = {
    {"Level1Quote", 0x0200, 0, 4, sizeof(QuilDceL1MdType)},
    {"ContractBestPrice", 0x0700, 1, 2, sizeof(QuilDceL2ContractBestPriceMdType)},
    {"ArbBestPrice", 0x0701, 2, 2, sizeof(QuilDceL2ArbBestPriceMdType)},
    {"SegQuota", 0x0703, 3, 2, sizeof(QuilDceL2SegQuotaMdType)},
    {"OrderStatistics", 0x0704, 4, 2, sizeof(QuilDceL2OrderStatisticsMdType)},
    {"DeepOrderVolume", 0x0705, 5, 2, sizeof(QuilDceL2DeepOrderVolumeMdType)},
    {"DeepQuote", 0x0706, 6, 2, sizeof(QuilDceL2DeepQuoteMdType)},
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const RecordType& refType, std::ostream* lpOut) { *lpOut << refType.name; }

// The result becomes part of the test name, so the names in the table have to be unique and
// consist of characters valid there.
std::string RecordTypeName(const ::testing::TestParamInfo<RecordType>& refInfo) { return refInfo.param.name; }

// Filters by level whichever function wrote the line. A test that expects an exact count therefore
// also requires that opening the stream logged nothing at that level.
std::vector<quil_test::LogLine> LinesAt(char level) {
    std::vector<quil_test::LogLine> result;
    for (const quil_test::LogLine& refLine : quil_test::ReadLogLines()) {
        if (refLine.level == level) result.push_back(refLine);
    }
    return result;
}

// The dispatcher's own lines (opening the stream logs too).
std::vector<quil_test::LogLine> HandlerLines() {
    std::vector<quil_test::LogLine> result;
    for (const quil_test::LogLine& refLine : quil_test::ReadLogLines()) {
        if (refLine.function == "_MdHandler") result.push_back(refLine);
    }
    return result;
}

class MdHandlerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_lpApi = &static_cast<CQuilDceMdApiImpl&>(CQuilDceMdApi::CreateQuilDceMdApi());
        ASSERT_NE(m_lpApi, nullptr);
        // The user data lives inside the API object, so the spy can be given its address before
        // any stream is open.
        m_lpSpi = new SpySpi(&Access::UserData(*m_lpApi));
    }
    void TearDown() override {
        // The API object goes first, while the callback object it may still refer to exists. The
        // spy's destructor does not read the user data pointer that is left behind.
        CQuilDceMdApi::DestroyQuilDceMdApi(*m_lpApi);
        delete m_lpSpi;
    }
    // Stream of `channel` open, callback object and context attached.
    void Start(int32_t channel) {
        ASSERT_TRUE(Access::Open(*m_lpApi, channel));
        Access::Attach(*m_lpApi, *m_lpSpi);
        // The simulator's name for the same channel. Queue relies on it, so Start has to run
        // first.
        m_stream = enyx_sim::ChannelStreamName(static_cast<uint32_t>(channel));
    }
    void Queue(const std::vector<std::vector<uint8_t>>& refBatch) {
        ASSERT_TRUE(enyx_sim::QueueMessages(m_stream, refBatch));
    }
    // Direct call with the test's own buffer.
    void Handle(const std::vector<uint8_t>& refMsg) {
        Access::Handle(refMsg.data(), static_cast<unsigned int>(refMsg.size()), &Access::UserData(*m_lpApi));
    }

    CQuilDceMdApiImpl* m_lpApi = nullptr;
    SpySpi* m_lpSpi = nullptr;
    // Empty until Start. Tests that open a stream without attaching a spy name the stream
    // themselves.
    std::string m_stream;
};

// ---- records, one type at a time

class RecordDispatch : public MdHandlerFixture, public ::testing::WithParamInterface<RecordType> {};

// Calls the handler directly because the record address is compared with the test's own buffer,
// which shows that the record is passed in place and not copied.
TEST_P(RecordDispatch, ReachesItsSlotInPlaceWithIsQuoteSetBeforeTheCall) {
    const RecordType& t = GetParam();
    Start(7);
    const std::vector<uint8_t> msg = Message(t.type, t.offset + t.size);
    Access::UserData(*m_lpApi).isQuote = false;
    Handle(msg);
    ASSERT_EQ(m_lpSpi->calls.size(), 1u);
    EXPECT_EQ(m_lpSpi->calls[0].slot, t.slot);
    EXPECT_EQ(m_lpSpi->calls[0].lpRecord, msg.data() + t.offset);
    EXPECT_TRUE(m_lpSpi->calls[0].isQuoteSet);
    EXPECT_TRUE(Access::UserData(*m_lpApi).isQuote);
}

TEST_P(RecordDispatch, ArrivesThroughThePollWithTheMessageBytes) {
    const RecordType& t = GetParam();
    Start(7);
    // The five extra bytes lie behind the record and must not disturb the dispatch. The comparison
    // below covers just offset to offset + size.
    const std::vector<uint8_t> msg = Message(t.type, t.offset + t.size + 5);  // longer is fine
    Queue({msg});
    EXPECT_TRUE(Access::Poll(*m_lpApi));
    ASSERT_EQ(m_lpSpi->calls.size(), 1u);
    EXPECT_EQ(m_lpSpi->calls[0].slot, t.slot);
    EXPECT_EQ(m_lpSpi->calls[0].bytes,
              std::vector<uint8_t>(msg.begin() + static_cast<long>(t.offset),
                                   msg.begin() + static_cast<long>(t.offset + t.size)));
}

// Pins the lower length limit. For Level1Quote the message has 111 bytes where 112 are needed, so
// the warning reads MsgType[0200] len[111] need[112]. The expected count of 1 requires that the
// short-message counter starts fresh for the test.
TEST_P(RecordDispatch, OneByteShortIsDroppedWithAWarning) {
    const RecordType& t = GetParam();
    Start(7);
    Queue({Message(t.type, t.offset + t.size - 1)});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
    const std::vector<quil_test::LogLine> warnings = LinesAt('W');
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].function, "_MdHandler");
    // A 16-bit type prints as four hex digits, so with the terminator five of the eight characters
    // are used.
    char type[8];
    std::snprintf(type, sizeof(type), "%04x", t.type);
    EXPECT_EQ(warnings[0].message, "dropped short DMA message MsgType[" + std::string(type) + "] len[" +
                                       std::to_string(t.offset + t.size - 1) + "] need[" +
                                       std::to_string(t.offset + t.size) + "], 1 short messages so far");
}

// Runs each of the three tests above once per table row, 21 tests in total.
INSTANTIATE_TEST_SUITE_P(Types, RecordDispatch, ::testing::ValuesIn(kRecordTypes), RecordTypeName);

// The level-2 dispatch that the snapshot-phase handler shares: level-2 types
// only, isQuote only when asked for.
TEST(DispatchLevel2, DeliversOnlyLevel2RecordsAndLeavesIsQuoteAloneWithoutFlag) {
    SpySpi spi;
    for (const RecordType& t : kRecordTypes) {
        const std::vector<uint8_t> msg = Message(t.type, t.offset + t.size);
        // The return value is 1 for a delivered record and 0 for a type that is not level 2. The
        // level-1 row is the one with slot 0, and here it must be refused even though its message
        // is complete.
        const int32_t expected = (t.slot == 0) ? 0 : 1;
        EXPECT_EQ(Access::DispatchLevel2(spi, t.type, msg.data(), static_cast<unsigned int>(msg.size()), nullptr),
                  expected)
            << t.name;
    }
    ASSERT_EQ(spi.calls.size(), 6u);
    // The refused level-1 row leaves no call, so the first call has slot 1 and the last, at index
    // 5, has slot 6.
    for (size_t i = 0; i < spi.calls.size(); ++i) EXPECT_EQ(spi.calls[i].slot, static_cast<int>(i) + 1);

    bool isQuote = false;
    // One byte too short for 0x0706. The type is recognised but the record is not delivered, which
    // is reported as -1 and must leave isQuote false.
    const std::vector<uint8_t> shortMsg = Message(0x0706, 2 + sizeof(QuilDceL2DeepQuoteMdType) - 1);
    EXPECT_EQ(Access::DispatchLevel2(spi, 0x0706, shortMsg.data(), static_cast<unsigned int>(shortMsg.size()),
                                     &isQuote),
              -1);
    EXPECT_FALSE(isQuote);
    // Neighbours of the level-2 range, the gap at 0x0702 and types from elsewhere. The buffer
    // still begins with 0x0706, so a result of 0 also shows that the type argument decides and not
    // the message bytes. Length 2 must not cause a warning, because the type is rejected before
    // any length check.
    for (uint32_t type : {0x0100u, 0x0702u, 0xF0FFu, 0x0707u, 0x06FFu}) {
        EXPECT_EQ(Access::DispatchLevel2(spi, type, shortMsg.data(), 2, &isQuote), 0) << type;
    }
    EXPECT_FALSE(isQuote);
    EXPECT_EQ(spi.calls.size(), 6u);
    ASSERT_EQ(LinesAt('W').size(), 1u);
    EXPECT_EQ(LinesAt('W')[0].function, "_TcpHandler");
}

// ---- one poll, several messages

TEST_F(MdHandlerFixture, AllSevenTypesInOnePollArriveInOrder) {
    Start(2);
    std::vector<std::vector<uint8_t>> batch;
    for (const RecordType& t : kRecordTypes) batch.push_back(Message(t.type, t.offset + t.size));
    Queue(batch);
    EXPECT_TRUE(Access::Poll(*m_lpApi));
    ASSERT_EQ(m_lpSpi->calls.size(), 7u);
    // Relies on row i of kRecordTypes having slot i, and so checks both completeness and order.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m_lpSpi->calls[i].slot, static_cast<int>(i));
    EXPECT_FALSE(Access::Poll(*m_lpApi));  // nothing left: isQuote stays false
}

// A type together with the four lowercase hex digits expected for it in the log.
struct UndefinedType {
    uint16_t type;
    const char* hex;
};

TEST_F(MdHandlerFixture, TypesWithoutRecordLogOneDebugLineEach) {
    Start(5);
    // 0x06ff and 0x0707 lie just outside the level-2 range and 0x0702 is a gap inside it, so a
    // plain range check would fail this test.
    const UndefinedType kTypes[] = {{0x0702, "0702"}, {0xF0FF, "f0ff"}, {0xF1FF, "f1ff"},
                                    {0x0000, "0000"}, {0x0707, "0707"}, {0x06ff, "06ff"}};
    std::vector<std::vector<uint8_t>> batch;
    for (const UndefinedType& u : kTypes) batch.push_back(Message(u.type, 10));
    Queue(batch);
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
    const std::vector<quil_test::LogLine> lines = LinesAt('D');
    ASSERT_EQ(lines.size(), std::size(kTypes));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].function, "_MdHandler");
        EXPECT_EQ(lines[i].message, "channel5 _MdHandler undefine MsgType[" + std::string(kTypes[i].hex) + "] len[10]");
    }
}

TEST_F(MdHandlerFixture, EventOnOtherChannelOnlyWarns) {
    Start(3);
    // Level 1 is enabled and set-up marked finished, so the channel number is what keeps the event
    // from clearing the flag here.
    Access::SetLevel1(*m_lpApi, true);
    Access::AllInitFinished(*m_lpApi) = true;
    Queue({Message(0x0100, 2)});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(Access::AllInitFinished(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
    const std::vector<quil_test::LogLine> lines = HandlerLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 'W');
    EXPECT_EQ(lines[0].function, "_MdHandler");
    EXPECT_EQ(lines[0].message, "channel3 receive DMA_EVENT");
}

TEST_F(MdHandlerFixture, LostPacketEventOnManagerClearsSetUpAndLaterMessagesStillArrive) {
    Start(0);
    Access::SetLevel1(*m_lpApi, true);
    Access::AllInitFinished(*m_lpApi) = true;
    // The event comes first in the batch, so both records are dispatched after the set-up flag was
    // cleared. Those records are also what makes Poll return true, as an event does not set
    // isQuote.
    Queue({Message(0x0100, 2), Message(0x0700, 2 + sizeof(QuilDceL2ContractBestPriceMdType)),
           Message(0x0200, 4 + sizeof(QuilDceL1MdType))});
    EXPECT_TRUE(Access::Poll(*m_lpApi));
    EXPECT_FALSE(Access::AllInitFinished(*m_lpApi));
    ASSERT_EQ(m_lpSpi->calls.size(), 2u);
    EXPECT_EQ(m_lpSpi->calls[0].slot, 1);
    EXPECT_EQ(m_lpSpi->calls[1].slot, 0);
    const std::vector<quil_test::LogLine> warnings = LinesAt('W');
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].function, "_MdHandler");
    // The event number is printed in decimal: 256 is the message type 0x0100.
    EXPECT_EQ(warnings[0].message, "received lost pkt event, event=256");
}

TEST_F(MdHandlerFixture, EventOnManagerWithoutLevel1IsOnlyNoted) {
    Start(0);
    Access::SetLevel1(*m_lpApi, false);
    Access::AllInitFinished(*m_lpApi) = true;
    Queue({Message(0x0100, 2)});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(Access::AllInitFinished(*m_lpApi));
    // Filtered by function because the expected line is at info level, where opening the stream
    // may log as well.
    const std::vector<quil_test::LogLine> lines = HandlerLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 'I');
    EXPECT_EQ(lines[0].message, "dce_level1 is disabled, ignore lost pkt event, event=256");
}

TEST_F(MdHandlerFixture, EventsAndUndefinedTypesAloneLeaveIsQuoteFalse) {
    Start(0);
    Access::SetLevel1(*m_lpApi, true);
    // The events have 2 and 40 bytes and the undefined type 200, so length alone does not turn any
    // of them into a quote.
    Queue({Message(0x0100, 2), Message(0x0702, 200), Message(0x0100, 40)});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
}

// ---- messages that cannot be dispatched

TEST_F(MdHandlerFixture, MessagesWithoutTypeAreDropped) {
    Start(1);
    // Lengths 0, 1 and 1. The last one was asked for as type 0x0700, but a single byte cannot hold
    // a type.
    Queue({std::vector<uint8_t>{}, std::vector<uint8_t>{0x00}, Message(0x0700, 1)});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
    const std::vector<quil_test::LogLine> warnings = LinesAt('W');
    // The 1st and 2nd short message are logged, the 3rd is not (rate limit).
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].message, "dropped DMA message without type len[0], 1 short messages so far");
    EXPECT_EQ(warnings[1].message, "dropped DMA message without type len[1], 2 short messages so far");
    // Without a complete type the message must not be reported as an undefined one either.
    EXPECT_TRUE(LinesAt('D').empty());
}

TEST_F(MdHandlerFixture, FloodOfShortMessagesIsLoggedAtPowersOfTwo) {
    Start(1);
    const std::vector<uint8_t> shortQuote = Message(0x0200, 4 + sizeof(QuilDceL1MdType) - 1);
    // The count reaches 1000, short of the next power of two at 1024, so the last logged line
    // belongs to message 512.
    for (int i = 0; i < 1000; ++i) Handle(shortQuote);
    // The limit applies to logging alone. A complete record after the flood is still delivered.
    Handle(Message(0x0200, 4 + sizeof(QuilDceL1MdType)));  // a good one still passes
    ASSERT_EQ(m_lpSpi->calls.size(), 1u);
    const std::vector<quil_test::LogLine> warnings = LinesAt('W');
    ASSERT_EQ(warnings.size(), 10u);  // 1, 2, 4 ... 512
    EXPECT_EQ(warnings.back().message, "dropped short DMA message MsgType[0200] len[111] need[112], 512 short "
                                       "messages so far");
}

// The context is checked before anything else and this error has no rate limit, so two calls give
// two lines. The spy is attached but cannot be reached without the context.
TEST_F(MdHandlerFixture, NullContextLogsEveryMessage) {
    Start(1);
    const std::vector<uint8_t> msg = Message(0x0700, 2 + sizeof(QuilDceL2ContractBestPriceMdType));
    Access::Handle(msg.data(), static_cast<unsigned int>(msg.size()), nullptr);
    Access::Handle(msg.data(), static_cast<unsigned int>(msg.size()), nullptr);
    EXPECT_TRUE(m_lpSpi->calls.empty());
    const std::vector<quil_test::LogLine> errors = LinesAt('E');
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "user_data is nullptr");
    EXPECT_EQ(errors[0].function, "_MdHandler");
}

TEST_F(MdHandlerFixture, ContextWithoutObjectDropsWithOneErrorPerProcess) {
    Start(1);
    Access::UserData(*m_lpApi).lpMdApi = nullptr;  // QuilStart has not succeeded
    // The last message is one byte long but causes no short-message warning, which shows that the
    // missing object is detected before length and type are looked at.
    Queue({Message(0x0200, 4 + sizeof(QuilDceL1MdType)), Message(0x0100, 2), Message(0x0706, 1)});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    Queue({Message(0x0701, 2 + sizeof(QuilDceL2ArbBestPriceMdType))});
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
    // Four messages over two polls produce a single line from the handler, so the error is not
    // repeated per poll.
    EXPECT_EQ(HandlerLines().size(), 1u);
    const std::vector<quil_test::LogLine> errors = LinesAt('E');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "lpMdApi is nullptr, DMA messages are dropped until QuilStart has succeeded");
}

TEST_F(MdHandlerFixture, WithoutCallbackObjectEveryMessageIsDroppedWithAnError) {
    // Opens the stream without Start, which would attach the spy. Level 1 and the finished flag
    // are set on channel 0, so a processed event would visibly clear the flag.
    ASSERT_TRUE(Access::Open(*m_lpApi, 0));
    Access::UserData(*m_lpApi).lpMdApi = m_lpApi;  // no callback object held
    Access::SetLevel1(*m_lpApi, true);
    Access::AllInitFinished(*m_lpApi) = true;
    ASSERT_TRUE(enyx_sim::QueueMessages(enyx_sim::ChannelStreamName(0),
                                        {Message(0x0200, 4 + sizeof(QuilDceL1MdType)), Message(0x0100, 2)}));
    EXPECT_FALSE(Access::Poll(*m_lpApi));
    EXPECT_TRUE(Access::AllInitFinished(*m_lpApi));  // the event was dropped too
    const std::vector<quil_test::LogLine> errors = LinesAt('E');
    // One error for the record and one for the event: this check comes before the type is examined
    // and is not rate limited.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "refMdSpi is nullptr");
    EXPECT_EQ(errors[1].message, "refMdSpi is nullptr");
}

TEST_F(MdHandlerFixture, NullMessageIsDroppedWithTheShortMessageWarning) {
    Start(1);
    // The length of 112 would be enough for a level-1 record, so the null pointer alone causes the
    // drop. No type can be read, hence MsgType[0000] and need[2], the size of the type itself.
    Access::Handle(nullptr, 4 + sizeof(QuilDceL1MdType), &Access::UserData(*m_lpApi));
    EXPECT_TRUE(m_lpSpi->calls.empty());
    // Handle does not reset the flag, so this relies on isQuote being false in a newly created API
    // object.
    EXPECT_FALSE(Access::UserData(*m_lpApi).isQuote);
    const std::vector<quil_test::LogLine> warnings = LinesAt('W');
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].function, "_MdHandler");
    EXPECT_EQ(warnings[0].message, "dropped short DMA message MsgType[0000] len[112] need[2], 1 short messages so far");
}

TEST_F(MdHandlerFixture, MissingCallbackObjectLineNamesTheDispatcher) {
    ASSERT_TRUE(Access::Open(*m_lpApi, 4));
    Access::UserData(*m_lpApi).lpMdApi = m_lpApi;
    // A complete record, so the missing callback object is the one reason for dropping it. isQuote
    // has to stay false because nothing was delivered.
    const std::vector<uint8_t> msg = Message(0x0705, 2 + sizeof(QuilDceL2DeepOrderVolumeMdType));
    Access::Handle(msg.data(), static_cast<unsigned int>(msg.size()), &Access::UserData(*m_lpApi));
    EXPECT_FALSE(Access::UserData(*m_lpApi).isQuote);
    // Selecting by function name is the point here: the error must be logged under _MdHandler, or
    // this list would be empty.
    const std::vector<quil_test::LogLine> lines = HandlerLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 'E');
    EXPECT_EQ(lines[0].message, "refMdSpi is nullptr");
}

}  // namespace
