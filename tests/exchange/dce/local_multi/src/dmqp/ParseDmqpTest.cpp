/*
 * Builds DMQP packets byte by byte, hands them to the decoder and checks what it stores. Each test
 * goes through the fixture: a packet from the session builder enters Parse, and the effects are
 * read back from the instrument table (indexed by contract number), the staged records (keyed by
 * id), the largest contract number, the final bits and the log. Decoder state carries over from
 * one Parse to the next within a test, and several tests rely on that order. The first group
 * covers contract information, the second quotes, the last packet types and the final bits that
 * lead to completion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/dce/common/FpgaDataType.h"
#include "tests/exchange/dce/local_multi/src/dmqp/DmqpTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tools/sessiongen/DmqpBuilder.h"

namespace {

using namespace Quil_U50;
using sessiongen::ContractInfo;
using sessiongen::DmqpPacketBuilder;
using sessiongen::kVintNull;

// A null vint is stored as PRICE_INVALID in a 64-bit field; a 32-bit field keeps just the low half
// of it, which is all ones.
constexpr uint32_t kLow32OfInvalid = 0xFFFFFFFFu;

// The id is read up to its terminator or the end of the array, whichever comes first, so an entry
// without a terminator cannot make the comparison run into the next field.
std::string Id(const DceInstrumentType& e) { return std::string(e.inst_id, strnlen(e.inst_id, sizeof(e.inst_id))); }

// GoogleTest constructs a new fixture for each test, so every test begins with its own decoder,
// while all Parse calls inside one test work on the same table, records and final bits.
class ParseDmqp : public ::testing::Test {
protected:
    void Parse(const std::vector<uint8_t>& bytes) { Access::Parse(*m_impl, bytes); }
    const DceInstrumentType& Entry(uint32_t n) const { return Access::Entry(*m_impl, n); }
    // The decoder's records of the round; the process's map gets them at the
    // completion.
    ContractnameToContractStaticInfoMapType& Map() { return Access::Staged(*m_impl); }
    // Looks the key up without changing the map. Map()[key] would add a blank record for a missing
    // key, so the tests check presence or size before they index.
    bool MapHas(const std::string& key) { return Map().count(key) == 1; }

    std::unique_ptr<CQuilDceMdApiImpl> m_impl = Access::Make();
};

// ---- contract information

TEST_F(ParseDmqp, ContractInfoFillsEntryAndMap) {
    // 19 characters are the longest id that fits uncut: inst_id has 20 bytes and the last one is
    // the terminator.
    ContractInfo c = sessiongen::MakeContract(7, "abcdefghij123456789");  // 19 characters
    c.limit_up_px = -5;  // a negative limit keeps its bits
    Parse(sessiongen::BuildContractInfoPacket({c}, false));

    const DceInstrumentType& e = Entry(7);
    EXPECT_EQ(Id(e), "abcdefghij123456789");
    EXPECT_EQ(e.inst_id[19], '\0');
    EXPECT_EQ(e.contract_no, 7u);
    EXPECT_EQ(e.codec_px, static_cast<uint64_t>(c.codec_price));
    EXPECT_EQ(e.price_tick, static_cast<uint64_t>(c.tick));
    // The entry's price is unsigned, so -5 is expected as its 64-bit two's complement pattern,
    // 0xFFFFFFFFFFFFFFFB. The staged record keeps the same limit as a signed value and is compared
    // with -5 below.
    EXPECT_EQ(e.high_px, static_cast<uint64_t>(int64_t{-5}));
    EXPECT_EQ(e.low_px, static_cast<uint64_t>(c.limit_down_px));
    // Quote fields untouched.
    EXPECT_EQ(e.last_px, PRICE_INVALID);
    // Unset quantities are 0 while unset prices are PRICE_INVALID; the checks for untouched fields
    // in the later tests depend on this difference.
    EXPECT_EQ(e.last_qty, 0u);
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 7u);

    ASSERT_TRUE(MapHas("abcdefghij123456789"));
    // A packed record: fields are compared by value (the unary plus).
    const QuilDceInstStaticInfo& s = Map()["abcdefghij123456789"];
    // EXPECT_EQ takes its arguments by reference, and a reference cannot be bound to a packed
    // member; the plus makes a temporary value that can be bound.
    EXPECT_EQ(+s.contract_no, 7u);
    EXPECT_STREQ(s.contract_name, "abcdefghij123456789");
    EXPECT_EQ(+s.trade_date, c.trade_date);
    EXPECT_EQ(+s.contract_type, c.contract_type);
    EXPECT_EQ(+s.init_open_interst, c.init_open_interst);
    EXPECT_EQ(+s.limit_up_px, -5);
    EXPECT_EQ(+s.limit_down_px, c.limit_down_px);
    EXPECT_EQ(+s.last_settlement_price, c.last_settlement_price);
    EXPECT_EQ(+s.last_closing_price, c.last_closing_price);
    EXPECT_EQ(+s.codec_price, c.codec_price);
    EXPECT_EQ(+s.tick, c.tick);
}

TEST_F(ParseDmqp, LongIdsAreCutTo19AndShareOneRecord) {
    Parse(sessiongen::BuildContractInfoPacket(
        {sessiongen::MakeContract(3, "0123456789012345678-first"), sessiongen::MakeContract(4, "0123456789012345678-second")},
        false));
    // The table goes by contract number, so both contracts keep an entry with the same cut id. The
    // records go by that id, so there is room for one of the two.
    EXPECT_EQ(Id(Entry(3)), "0123456789012345678");
    EXPECT_EQ(Id(Entry(4)), "0123456789012345678");
    ASSERT_EQ(Map().size(), 1u);
    const QuilDceInstStaticInfo& s = Map()["0123456789012345678"];
    EXPECT_EQ(+s.contract_no, 4u);  // the later one wins
    EXPECT_EQ(s.contract_name[19], '\0');
    // Neither cut is silent; the second names the contract it displaced.
    EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=3: instrument id 0123456789012345678-first "
                                       "longer than 19 characters, stored as 0123456789012345678"),
              1u);
    EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=4: instrument id 0123456789012345678-second "
                                       "longer than 19 characters, stored as 0123456789012345678, which replaces "
                                       "the record of contract_no=3"),
              1u);
}

// A cut id and an exact 19-character id name one record: whichever comes
// second replaces the first one's, and that is said in either order, with
// both contract numbers and the id. The later contract keeps the record.
TEST_F(ParseDmqp, ReplacedRecordIsWarnedAboutInEitherOrder) {
    const std::string exact = "abcdefghij123456789";
    const std::string cut = exact + "-long";
    struct Order {
        ContractInfo first;
        ContractInfo second;
        std::string replaceLine;
    };
    const Order orders[] = {
        {sessiongen::MakeContract(30, cut), sessiongen::MakeContract(31, exact),
         "contract info with contract_no=31: instrument id " + exact + " replaces the record of contract_no=30"},
        {sessiongen::MakeContract(40, exact), sessiongen::MakeContract(41, cut),
         "contract info with contract_no=41: instrument id " + cut + " longer than 19 characters, stored as " + exact +
             ", which replaces the record of contract_no=40"},
    };
    for (const Order& order : orders) {
        // Without this the record of contract 31 from the first order would still be there, and
        // contract 40 would replace it with a warning of its own, which breaks the count below.
        Map().clear();
        // In two packets: the map outlives each of them.
        Parse(sessiongen::BuildContractInfoPacket({order.first}, false));
        Parse(sessiongen::BuildContractInfoPacket({order.second}, false));
        ASSERT_EQ(Map().size(), 1u);
        EXPECT_EQ(+Map()[exact].contract_no, order.second.contract_no);
        EXPECT_EQ(quil_test::CountLogLines(order.replaceLine), 1u) << order.replaceLine;
        // One line per order.
        EXPECT_EQ(quil_test::CountLogLinesContaining("replaces the record of contract_no="),
                  static_cast<size_t>(&order - orders + 1));
    }
}

// Each round starts without records of its own (the card initialisation
// empties them with the instrument table): a later snapshot that gives an id
// another number, plain or cut, replaces no contract of its own and is not
// warned about.
TEST_F(ParseDmqp, RecordOfAnEarlierSnapshotIsReplacedWithoutAWarning) {
    const std::string exact = "abcdefghij123456789";
    const std::string cut = exact + "-long";
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(50, "m2409"),
                                               sessiongen::MakeContract(51, cut)},
                                              false));
    // Starts the next round. Without it contract 60 would replace the record of 50 under m2409,
    // and 61 that of 51 under the cut id, and both would be warned about.
    Access::ResetSnapshotState(*m_impl);
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(60, "m2409"),
                                               sessiongen::MakeContract(61, exact)},
                                              false));
    EXPECT_EQ(+Map()["m2409"].contract_no, 60u);
    EXPECT_EQ(+Map()[exact].contract_no, 61u);
    EXPECT_EQ(Map().size(), 2u);
    EXPECT_FALSE(quil_test::HasLogLineContaining("replaces the record of contract_no="));
}

// The cases run in order on one decoder and the records are not cleared between them, so each
// expectation depends on the cases before it. Contract 11 first takes the record of 10 and is
// warned about as replacing it; sent again, it meets its own record and only the cut is reported.
// Adding or moving a case can change the warnings of those after it.
TEST_F(ParseDmqp, EveryCutIdAndEveryReplacedRecordIsWarnedAboutOnce) {
    // 128 characters and their terminator fill the 129 bytes of contract_id, the longest id that
    // still ends with a terminator.
    const std::string id128(128, 'L');
    struct Case {
        uint32_t no;
        std::string id;
        std::string warning;  // empty: neither cut nor replacing another contract's record, no line
        uint32_t mapNo;       // contract number of the record under the kept id afterwards
    };
    const std::vector<Case> cases = {
        {10, "abcdefghijklmnopqrs", "", 10},  // 19 characters: not cut
        {11, "abcdefghijklmnopqrsT",
         "contract info with contract_no=11: instrument id abcdefghijklmnopqrsT longer than 19 characters, stored "
         "as abcdefghijklmnopqrs, which replaces the record of contract_no=10",
         11},
        // The same contract sent again: nothing of another contract replaced.
        {11, "abcdefghijklmnopqrsTU",
         "contract info with contract_no=11: instrument id abcdefghijklmnopqrsTU longer than 19 characters, stored "
         "as abcdefghijklmnopqrs",
         11},
        {12, "01234567890123456789",
         "contract info with contract_no=12: instrument id 01234567890123456789 longer than 19 characters, stored "
         "as 0123456789012345678",
         12},
        // An id that is not cut replaces the record of a cut one: the other
        // order of the same clash, named the same way.
        {13, "0123456789012345678",
         "contract info with contract_no=13: instrument id 0123456789012345678 replaces the record of contract_no=12",
         13},
        // Two ids that are the same without any cut.
        {20, "m2409", "", 20},
        {21, "m2409", "contract info with contract_no=21: instrument id m2409 replaces the record of contract_no=20",
         21},
        {21, "m2409", "", 21},
        {14, id128,
         "contract info with contract_no=14: instrument id " + id128 +
             " longer than 19 characters, stored as LLLLLLLLLLLLLLLLLLL",
         14},
    };
    for (const Case& c : cases) {
        // The log grows over the whole loop, so the lines of one case are counted as the
        // difference before and after its packet.
        const size_t linesBefore = quil_test::CountLogLinesContaining("contract info with contract_no=");
        Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(c.no, c.id)}, false));
        // The same cut the decoder makes; an id of 19 characters or fewer comes out unchanged.
        const std::string key = c.id.substr(0, 19);
        ASSERT_TRUE(MapHas(key)) << c.id;
        EXPECT_EQ(+Map()[key].contract_no, c.mapNo) << c.id;
        EXPECT_EQ(Id(Entry(c.no)), key) << c.id;
        const size_t added = quil_test::CountLogLinesContaining("contract info with contract_no=") - linesBefore;
        // A contract that is both cut and replacing another's record must give one combined line,
        // not two.
        EXPECT_EQ(added, c.warning.empty() ? 0u : 1u) << c.id;
        if (!c.warning.empty()) {
            EXPECT_EQ(quil_test::CountLogLines(c.warning), 1u) << c.warning;
        }
    }
    // Goes once more over the contract information lines of all cases: each has to be a warning
    // and to have been written whole, even the one that carries 128 characters of id.
    for (const quil_test::LogLine& line : quil_test::ReadLogLines()) {
        if (line.message.find("contract info with contract_no=") == std::string::npos) continue;
        EXPECT_EQ(line.level, 'W') << line.text;
        EXPECT_TRUE(line.complete) << line.text;
    }
}

TEST_F(ParseDmqp, IdWithoutTerminatorInItsFieldIsShownWhole) {
    // All 129 bytes of contract_id hold characters: the id ends with the field.
    DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO);
    b.Contract(sessiongen::MakeContract(15, std::string(128, 'N')));
    std::vector<uint8_t> pkt = b.Build();
    // The contract is the first field of the packet, so its id lies at the header size plus the
    // offset of the id within the field.
    const size_t idAt = DMQP_HEADER_SIZE + DMQP_OFF_CI_CONTRACT_ID;
    // Index 128 is the last of the 129 id bytes. Checking that it is the terminator shows that the
    // next line overwrites that byte and not a neighbouring value.
    ASSERT_EQ(pkt[idAt + 128], 0u);
    pkt[idAt + 128] = 'Z';
    Parse(pkt);
    // With no terminator in the field the decoder has to stop at the field's end. The text shown
    // in the log is therefore the 128 N and the Z, 129 characters, with nothing from the bytes
    // that follow.
    EXPECT_EQ(Id(Entry(15)), std::string(19, 'N'));
    EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=15: instrument id " + std::string(128, 'N') +
                                       "Z longer than 19 characters, stored as " + std::string(19, 'N')),
              1u);
}

// A refused byte is shown as a backslash, an x and two hex digits: newline becomes \x0a, comma
// \x2c. The offending contract is left out completely and gives one warning, while its neighbours
// in the packet are stored.
TEST_F(ParseDmqp, IdWithControlByteDelOrCommaIsSkippedWithOneEscapedWarning) {
    struct Case {
        std::string id;
        std::string shown;
    };
    // The literal for byte 0x1f followed by the letter a is written in two pieces because a hex
    // escape takes in every hex digit after it; in one piece the a would become part of the
    // escape.
    const std::vector<Case> cases = {
        {"x\n9,Z", "x\\x0a9\\x2cZ"},
        {"a,b", "a\\x2cb"},
        {std::string(1, '\x01'), "\\x01"},
        {"\x1f" "a", "\\x1fa"},
        {"ab\x7f", "ab\\x7f"},
        {"tab\there\r", "tab\\x09here\\x0d"},
        // A backslash is shown escaped too, so the text stays unambiguous.
        {"back\\slash,", "back\\x5cslash\\x2c"},
        // The whole id counts, not only the 19 characters that would be kept.
        {"0123456789012345678\n", "0123456789012345678\\x0a"},
        {std::string(127, 'q') + ",", std::string(127, 'q') + "\\x2c"},
    };
    // The refused contracts are numbered from 101 up, well above g1 and g2, so if one of them
    // raised the largest number it would show at once as something other than 2.
    uint32_t no = 100;
    for (const Case& c : cases) {
        // Clearing the records makes g1 and g2 prove something about this packet; otherwise those
        // left by the case before would satisfy the checks.
        Map().clear();
        ++no;
        // The refused contract stands between two good ones: g1 shows that what came before it is
        // kept, g2 that the walk steps over the refused field correctly.
        Parse(sessiongen::BuildContractInfoPacket(
            {sessiongen::MakeContract(1, "g1"), sessiongen::MakeContract(no, c.id), sessiongen::MakeContract(2, "g2")},
            false));
        // No entry, no record, no raise of the largest number; the walk goes on.
        EXPECT_EQ(Id(Entry(no)), "") << c.shown;
        // The number is used by no earlier case, so the entry must still hold its starting values:
        // 0 for the number and PRICE_INVALID for the prices.
        EXPECT_EQ(Entry(no).contract_no, 0u) << c.shown;
        EXPECT_EQ(Entry(no).codec_px, PRICE_INVALID) << c.shown;
        EXPECT_EQ(Entry(no).high_px, PRICE_INVALID) << c.shown;
        EXPECT_EQ(Access::MaxContractNo(*m_impl), 2u) << c.shown;
        EXPECT_EQ(Map().size(), 2u) << c.shown;
        EXPECT_TRUE(MapHas("g1") && MapHas("g2")) << c.shown;
        EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=" + std::to_string(no) +
                                           " skipped, its instrument id holds a control byte, DEL or comma: " + c.shown),
                  1u)
            << c.shown;
    }
    // The raw bytes never reach the log: every line is whole.
    const std::string log = quil_test::ReadLogBytes();
    // Newlines also end ordinary log lines, so a search for a bare newline would prove nothing.
    // The raw start of the first id, with its newline inside, is searched for instead.
    EXPECT_EQ(log.find("x\n9"), std::string::npos);
    EXPECT_EQ(log.find('\x7f'), std::string::npos);
    EXPECT_EQ(log.find('\x01'), std::string::npos);
    EXPECT_EQ(log.find('\t'), std::string::npos);
    for (const quil_test::LogLine& line : quil_test::ReadLogLines()) {
        EXPECT_TRUE(line.complete) << line.text;
    }
    EXPECT_EQ(quil_test::CountLogLinesContaining("skipped, its instrument id holds"), cases.size());
}

// The counterpart of the refused bytes: everything from blank up is accepted except DEL and comma.
// Bytes of 0x80 and more are negative where char is signed, so a signed comparison with 0x20 would
// wrongly refuse the last two ids.
TEST_F(ParseDmqp, IdBytesFromBlankUpAndHighBytesAreKept) {
    const std::vector<std::string> ids = {" ", "a b", "~!\"#$%&'()*+-./:;<=>?@[]^_`{|}", "\x80\xff", "\xe8\xb1\x86\xe7\xb2\x95"};
    uint32_t no = 200;
    for (const std::string& id : ids) {
        Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(++no, id)}, false));
        // The punctuation id is longer than 19 characters, so it is kept in its cut form; the
        // others are shorter and substr leaves them as they are.
        EXPECT_EQ(Id(Entry(no)), id.substr(0, 19));
        EXPECT_TRUE(MapHas(id.substr(0, 19)));
    }
    // The numbers rise from 201 to 205, so the largest one equals the last only if none of the
    // five ids was refused.
    EXPECT_EQ(Access::MaxContractNo(*m_impl), no);
    EXPECT_EQ(quil_test::CountLogLinesContaining("skipped"), 0u);
}

// 16384 is one past the last entry, 16383. The range check comes before the id check and ends the
// handling of this contract, so a contract with both faults gives one warning, not two.
TEST_F(ParseDmqp, NumberOutsideTheTableWithRefusedIdGivesOnlyTheRangeWarning) {
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(16384, "bad\nid")}, false));
    EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=16384 out of range, skipped"), 1u);
    EXPECT_EQ(quil_test::CountLogLinesContaining("holds a control byte"), 0u);
    EXPECT_TRUE(Map().empty());
}

TEST_F(ParseDmqp, SameNumberTwiceReplacesEntryAndClearsOldIdBytes) {
    // The first id has 18 characters, so the one-letter id that follows leaves 17 old characters
    // to be cleared.
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(9, "LONGINSTRUMENT1234")}, false));
    ContractInfo second = sessiongen::MakeContract(9, "a");
    second.codec_price = 4242;
    Parse(sessiongen::BuildContractInfoPacket({second}, false));

    const DceInstrumentType& e = Entry(9);
    // Id stops at the first terminator and would not notice old characters behind it; that is why
    // the loop below looks at each byte from index 1.
    EXPECT_EQ(Id(e), "a");
    EXPECT_EQ(e.codec_px, 4242u);
    // Every byte after the new terminator is zero: all 20 go to the card.
    for (size_t i = 1; i < sizeof(e.inst_id); ++i) {
        EXPECT_EQ(e.inst_id[i], '\0') << "byte " << i;
    }
    // One record per number: the later id takes it, the earlier one's goes.
    EXPECT_FALSE(MapHas("LONGINSTRUMENT1234"));
    ASSERT_TRUE(MapHas("a"));
    EXPECT_EQ(+Map()["a"].codec_price, 4242);
    EXPECT_EQ(Map().size(), 1u);
}

TEST_F(ParseDmqp, MaxContractNoKeepsTheLargestInAnyOrder) {
    // The largest number stands in the middle, so neither keeping the first nor keeping the last
    // would pass. 16383 is also the last entry of the table.
    Parse(sessiongen::BuildContractInfoPacket(
        {sessiongen::MakeContract(50, "c50"), sessiongen::MakeContract(16383, "c16383"), sessiongen::MakeContract(2, "c2")},
        false));
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 16383u);
    // A later packet with a smaller number must not lower the value: it is kept across packets,
    // not worked out anew for each.
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(1, "c1")}, false));
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 16383u);
    EXPECT_EQ(Id(Entry(16383)), "c16383");
}

TEST_F(ParseDmqp, ContractZeroFillsEntryZeroAndMapOnly) {
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(0, "zero")}, false));
    EXPECT_EQ(Id(Entry(0)), "zero");
    EXPECT_TRUE(MapHas("zero"));
    // 0 is also the value without any contract, so the largest number alone does not tell whether
    // contract 0 was received.
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 0u);
}

TEST_F(ParseDmqp, EmptyIdIsStoredUnderEmptyKey) {
    // An empty id holds no refused byte, so it is stored like any other, under the empty string as
    // its key.
    Parse(sessiongen::BuildContractInfoPacket({sessiongen::MakeContract(5, "")}, false));
    EXPECT_EQ(Id(Entry(5)), "");
    EXPECT_TRUE(MapHas(""));
    EXPECT_EQ(+Map()[""].contract_no, 5u);
}

TEST_F(ParseDmqp, ContractNumberOutsideTableIsSkippedWithWarning) {
    // 16384 is the first number outside the table. 0xFFFFFFFF would be -1 as a signed number and
    // pass a plain upper limit check; the warning shows it unsigned as 4294967295.
    Parse(sessiongen::BuildContractInfoPacket(
        {sessiongen::MakeContract(16384, "big"), sessiongen::MakeContract(0xFFFFFFFFu, "huge"),
         sessiongen::MakeContract(8, "ok")},
        false));
    EXPECT_FALSE(MapHas("big"));
    EXPECT_FALSE(MapHas("huge"));
    EXPECT_TRUE(MapHas("ok"));  // the walk goes on after them
    EXPECT_EQ(Access::MaxContractNo(*m_impl), 8u);
    EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=16384 out of range, skipped"), 1u);
    EXPECT_EQ(quil_test::CountLogLines("contract info with contract_no=4294967295 out of range, skipped"), 1u);
}

TEST_F(ParseDmqp, ResponseAdvancesItsOwnSizeInContractInfo) {
    // field_size of the response says 4; the walk still steps 21 bytes.
    DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO);
    // Going by the written size of 4 would resume the walk 17 bytes too early, inside the response
    // itself, and take its contents for a field header.
    b.Response(0).SetLastFieldSize(4).Contract(sessiongen::MakeContract(11, "r11"));
    Parse(b.Build());
    EXPECT_TRUE(MapHas("r11"));
}

TEST_F(ParseDmqp, FailingResponseEndsPacketWithoutCompletion) {
    Access::SetConfiguredLogLevel(*m_impl, 15);
    DmqpPacketBuilder ci(DMQP_PKG_CONTRACT_INFO, true);
    // The failing response splits the packet: the contract before it stays stored, the one after
    // it is never reached.
    ci.Contract(sessiongen::MakeContract(1, "before")).Response(-3).Contract(sessiongen::MakeContract(2, "after"));
    Parse(ci.Build());
    EXPECT_TRUE(MapHas("before"));
    EXPECT_FALSE(MapHas("after"));
    EXPECT_EQ(Access::LastFlag(*m_impl), 1);  // the header's bit is set all the same

    // The final quote packet ended by a failing response: both bits set, no
    // completion until the next packet that is decoded to its end.
    DmqpPacketBuilder sq(DMQP_PKG_SNAP_QUOTE, true);
    sq.QuoteHead(1, 5, 0).Response(1).BestBid(9, 9, 9);
    Parse(sq.Build());
    EXPECT_EQ(Access::LastFlag(*m_impl), 3);
    // The head came before the failing response, so its sequence number is stored; the bid behind
    // the response is not.
    EXPECT_EQ(Entry(1).contract_seq, 5u);
    EXPECT_EQ(Entry(1).bid_px[0], PRICE_INVALID);
    EXPECT_FALSE(Access::TcpInitFinished(*m_impl));

    // This packet is empty and not final. It adds no bit, but it is decoded to its end while both
    // bits are set, and that is what brings the completion.
    Parse(sessiongen::BuildSnapQuotePacket({}, false));
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
}

TEST_F(ParseDmqp, UnknownFieldIdsArePassedOverByFieldSize) {
    DmqpPacketBuilder ci(DMQP_PKG_CONTRACT_INFO);
    // A quote head is a known field in quote packets only; here it is passed over by its size just
    // like field 999.
    ci.Field(999, {1, 2, 3, 4, 5}).Field(DMQP_FIELD_QUOTE_HEAD, {0x02}).Contract(sessiongen::MakeContract(6, "u6"));
    Parse(ci.Build());
    EXPECT_TRUE(MapHas("u6"));

    DmqpPacketBuilder sq(DMQP_PKG_SNAP_QUOTE);
    // The thirty 0x80 bytes are all vint continuations and would never end if decoded. The field
    // is stepped over by its size, so the bid behind it is still found.
    sq.QuoteHead(6, 1, 2).Field(15, {0xFF, 0xFF}).Field(269, std::vector<uint8_t>(30, 0x80)).BidPxQty(100, 3);
    Parse(sq.Build());
    EXPECT_EQ(Entry(6).bid_px[0], 100u);
    EXPECT_EQ(Entry(6).bid_qty[0], 3u);
}

// ---- quotes

TEST_F(ParseDmqp, QuoteFieldsGoToTheContractOfTheLatestHead) {
    sessiongen::Quote q = sessiongen::MakeQuote(12);
    // Contract 12 gets a full quote, then a second head moves the target to 13. The small values
    // 1, 2, 3 of the second bid would show up in entry 12 if the target had not moved.
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.Response(0).AddQuote(q).QuoteHead(13, 77, 999).BestBid(1, 2, 3);
    Parse(b.Build());

    const DceInstrumentType& e = Entry(12);
    EXPECT_EQ(e.contract_seq, static_cast<uint32_t>(q.contract_seq_no));
    EXPECT_EQ(e.send_time, q.send_time);
    EXPECT_EQ(e.last_px, static_cast<uint64_t>(q.last_px));
    EXPECT_EQ(e.last_qty, static_cast<uint32_t>(q.last_qty));
    EXPECT_EQ(e.total_qty, static_cast<uint32_t>(q.total_qty));
    EXPECT_EQ(e.turnover, q.turnover);
    EXPECT_EQ(e.open_interest, static_cast<uint64_t>(q.open_interest));
    EXPECT_EQ(e.avg_px, q.avg_px);
    EXPECT_EQ(e.bid_px[0], static_cast<uint64_t>(q.bid_px));
    EXPECT_EQ(e.bid_qty[0], static_cast<uint32_t>(q.bid_qty));
    EXPECT_EQ(e.bid_imply_qty[0], static_cast<uint32_t>(q.bid_imply_qty));
    EXPECT_EQ(e.ask_px[0], static_cast<uint64_t>(q.ask_px));
    EXPECT_EQ(e.ask_qty[0], static_cast<uint32_t>(q.ask_qty));
    EXPECT_EQ(e.ask_imply_qty[0], static_cast<uint32_t>(q.ask_imply_qty));
    // Only level 0 is filled. The deeper levels start at 0, unlike the level 0 price, which starts
    // at PRICE_INVALID.
    EXPECT_EQ(e.bid_px[1], 0u);  // deeper levels never written

    EXPECT_EQ(Entry(13).contract_seq, 77u);
    EXPECT_EQ(Entry(13).send_time, 999u);
    EXPECT_EQ(Entry(13).bid_px[0], 1u);
    EXPECT_EQ(Entry(13).bid_imply_qty[0], 3u);
    // Entry 12's bid is not overwritten by the second contract's.
    EXPECT_EQ(e.bid_px[0], static_cast<uint64_t>(q.bid_px));
}

TEST_F(ParseDmqp, TwoValueFieldsAndFieldSeven) {
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.QuoteHead(20, 1, 0).LastMatch(10, 11, 12, 13, 14, 15).LastPxAskQty(500, 66).BidPxQty(300, 4).AskPxQty(-7, 8);
    Parse(b.Build());
    const DceInstrumentType& e = Entry(20);
    // Fields are applied in packet order and the later one wins: the last match stored 10, field 7
    // then replaced it with 500.
    EXPECT_EQ(e.last_px, 500u);
    EXPECT_EQ(e.last_qty, 11u);     // field 7 leaves the last quantity
    EXPECT_EQ(e.ask_qty[0], 8u);    // field 7 wrote 66, field 9 then 8
    EXPECT_EQ(e.bid_px[0], 300u);
    EXPECT_EQ(e.bid_qty[0], 4u);
    EXPECT_EQ(e.ask_px[0], static_cast<uint64_t>(int64_t{-7}));

    // The same field alone in a packet: no later field covers its ask quantity, so 67 stays, and
    // the last quantity keeps its starting 0.
    DmqpPacketBuilder only7(DMQP_PKG_SNAP_QUOTE);
    only7.QuoteHead(21, 1, 0).LastPxAskQty(501, 67);
    Parse(only7.Build());
    EXPECT_EQ(Entry(21).last_px, 501u);
    EXPECT_EQ(Entry(21).ask_qty[0], 67u);
    EXPECT_EQ(Entry(21).last_qty, 0u);
}

TEST_F(ParseDmqp, NullsInto32And64BitFields) {
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.QuoteHead(30, kVintNull, 0)
        .LastMatch(kVintNull, kVintNull, kVintNull, 1, kVintNull, 2)
        .BestBid(kVintNull, kVintNull, kVintNull);
    Parse(b.Build());
    const DceInstrumentType& e = Entry(30);
    EXPECT_EQ(e.contract_seq, kLow32OfInvalid);
    EXPECT_EQ(e.last_px, PRICE_INVALID);
    EXPECT_EQ(e.last_qty, kLow32OfInvalid);
    EXPECT_EQ(e.total_qty, kLow32OfInvalid);
    EXPECT_EQ(e.open_interest, PRICE_INVALID);
    EXPECT_EQ(e.bid_px[0], PRICE_INVALID);
    EXPECT_EQ(e.bid_qty[0], kLow32OfInvalid);
    EXPECT_EQ(e.bid_imply_qty[0], kLow32OfInvalid);
    // Turnover comes after three nulls and the average price after a fourth. Both are right only
    // if each null was stepped over at its full length of ten bytes.
    EXPECT_EQ(e.turnover, 1u);
    EXPECT_EQ(e.avg_px, 2u);
}

TEST_F(ParseDmqp, QuoteFieldsBeforeFirstHeadLandInEntryZero) {
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.BestAsk(55, 5, 1).QuoteHead(3, 1, 0).BestAsk(66, 6, 2);
    Parse(b.Build());
    EXPECT_EQ(Entry(0).ask_px[0], 55u);
    EXPECT_EQ(Entry(3).ask_px[0], 66u);
    // Every packet starts again at entry 0.
    DmqpPacketBuilder next(DMQP_PKG_SNAP_QUOTE);
    next.BestAsk(77, 7, 3);
    Parse(next.Build());
    EXPECT_EQ(Entry(0).ask_px[0], 77u);
    // Entry 3 still has 66: the second packet did not carry on with the contract of the first
    // one's last head.
    EXPECT_EQ(Entry(3).ask_px[0], 66u);
}

// Three numbers that select no entry: a negative one, the first past the table and a null, which
// shows in the warning as the largest signed 64-bit value. Such a head must not leave the previous
// contract selected, or the fields after it would overwrite that contract's quote.
TEST_F(ParseDmqp, InvalidHeadContractSkipsItsFieldsWithOneWarning) {
    struct Case {
        int64_t contractNo;
        const char* warning;
    };
    const Case cases[] = {
        {-1, "quote head with invalid contract_no=-1, quote fields skipped"},
        {16384, "quote head with invalid contract_no=16384, quote fields skipped"},
        {kVintNull, "quote head with invalid contract_no=9223372036854775807, quote fields skipped"},
    };
    for (const Case& c : cases) {
        DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
        // Two fields follow the invalid head, yet one warning is expected: it belongs to the head,
        // not to each skipped field.
        b.QuoteHead(4, 1, 0).BestBid(1, 1, 1).QuoteHead(c.contractNo, 2, 0).BestBid(99, 99, 99).LastMatch(9, 9, 9, 9, 9, 9);
        b.QuoteHead(5, 3, 0).BestBid(5, 5, 5);
        Parse(b.Build());
        EXPECT_EQ(quil_test::CountLogLines(c.warning), 1u) << c.contractNo;
    }
    EXPECT_EQ(Entry(4).bid_px[0], 1u);   // not overwritten by the skipped fields
    EXPECT_EQ(Entry(4).last_px, PRICE_INVALID);
    EXPECT_EQ(Entry(0).bid_px[0], PRICE_INVALID);
    EXPECT_EQ(Entry(5).bid_px[0], 5u);   // the next head resumes storing
}

TEST_F(ParseDmqp, HighLowWithFourVintsKeepsLaterFieldsAligned) {
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    // The null takes ten bytes. 123456789 is zigzag encoded as 246913578, which needs 28 bits and
    // so four bytes. The bid is the last field, so a wrong step over either field before it would
    // lose or shift it.
    b.QuoteHead(40, 1, 0).HighLow(1000, 900, kVintNull, 123456789).SettleOpenClose(1, 2, 3).BestBid(950, 10, 0);
    Parse(b.Build());
    EXPECT_EQ(Entry(40).bid_px[0], 950u);
    EXPECT_EQ(Entry(40).bid_qty[0], 10u);
}

TEST_F(ParseDmqp, FieldSizeDecidesWhereTheNextFieldStarts) {
    // Padding after the values of field 5 is passed over.
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    b.QuoteHead(41, 1, 0).BestBid(7, 8, 9);
    // The bid has a 4-byte field header and three one-byte vints, 7 bytes in all; with the padding
    // its field_size becomes 10. Going on right after the last value instead would read 0x11 0x22
    // as the size of the next field.
    const size_t bidSize = b.Size() - b.LastFieldOffset();
    b.Raw({0x11, 0x22, 0x33}).SetLastFieldSize(static_cast<uint16_t>(bidSize + 3)).BestAsk(70, 80, 90);
    Parse(b.Build());
    EXPECT_EQ(Entry(41).bid_qty[0], 8u);
    EXPECT_EQ(Entry(41).ask_px[0], 70u);
    EXPECT_EQ(Entry(41).ask_imply_qty[0], 90u);
}

TEST_F(ParseDmqp, ValuesBeyondTheFieldAreNotStored) {
    // Field 5 holds only its first vint, field 6 only two of its three.
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    // The payloads are zigzag vints written by hand: 0x0E is 14 and stands for 7, 0x14 is 20 and
    // stands for 10, 0x02 stands for 1.
    b.QuoteHead(42, 1, 0).Field(DMQP_FIELD_BEST_BID, {0x0E}).Field(DMQP_FIELD_BEST_ASK, {0x14, 0x02});
    b.Field(DMQP_FIELD_LAST_MATCH, {0x02, 0x04});  // last_px, last_qty, nothing more
    Parse(b.Build());
    const DceInstrumentType& e = Entry(42);
    EXPECT_EQ(e.bid_px[0], 7u);
    // The byte after the bid's only vint already belongs to the next field's header. Reading on
    // would store part of that header as the quantity, so the quantity has to stay 0.
    EXPECT_EQ(e.bid_qty[0], 0u);
    EXPECT_EQ(e.ask_px[0], 10u);
    EXPECT_EQ(e.ask_qty[0], 1u);
    EXPECT_EQ(e.ask_imply_qty[0], 0u);
    EXPECT_EQ(e.last_px, 1u);
    EXPECT_EQ(e.last_qty, 2u);
    EXPECT_EQ(e.total_qty, 0u);
    EXPECT_EQ(e.turnover, PRICE_INVALID);
}

TEST_F(ParseDmqp, EightByteValueCutByFieldEndIsNotStored) {
    DmqpPacketBuilder b(DMQP_PKG_SNAP_QUOTE);
    // The shortened field is 11 bytes long. The next field would start in the middle of the
    // turnover, at the bytes 44 33, a size of 13124 that lies far beyond the packet, so nothing
    // after the cut is decoded.
    b.QuoteHead(43, 1, 0).LastMatch(1, 2, 3, 0x1122334455667788ULL, 5, 6);
    // Header + three one-byte vints + 4 of the 8 turnover bytes.
    b.SetLastFieldSize(4 + 3 + 4);
    std::vector<uint8_t> pkt = b.Build();
    Parse(pkt);
    const DceInstrumentType& e = Entry(43);
    EXPECT_EQ(e.total_qty, 3u);
    EXPECT_EQ(e.turnover, PRICE_INVALID);
    // The open interest and the average price lie behind the cut and keep their starting values, 0
    // and PRICE_INVALID.
    EXPECT_EQ(e.open_interest, 0u);
    EXPECT_EQ(e.avg_px, PRICE_INVALID);
}

// ---- packet types and final bits

TEST_F(ParseDmqp, UnknownPacketTypeIsLoggedAndStillCompletes) {
    Access::SetConfiguredLogLevel(*m_impl, 15);
    // Both final bits are set beforehand, so completion depends only on this packet being handled
    // to its end, even though its type is unknown and its fields are not decoded.
    Access::SetLastFlag(*m_impl, 3);
    DmqpPacketBuilder b(300);
    b.Contract(sessiongen::MakeContract(1, "never"));
    Parse(b.Build());
    EXPECT_TRUE(quil_test::HasLogLine("unknown dmqp pkg_type 300"));
    EXPECT_FALSE(MapHas("never"));
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));
}

TEST_F(ParseDmqp, FinalBitsInBothOrders) {
    Access::SetConfiguredLogLevel(*m_impl, 15);
    // Both packets carry nothing but the header with the final flag, so just the bits change: 1
    // for contract information, 2 for quotes.
    const auto ciFinal = sessiongen::BuildContractInfoPacket({}, true);
    const auto sqFinal = sessiongen::BuildSnapQuotePacket({}, true);

    // Quotes first: 2, then contract information assigns 1 and the wait goes on.
    Parse(sqFinal);
    EXPECT_EQ(Access::LastFlag(*m_impl), 2);
    Parse(ciFinal);
    EXPECT_EQ(Access::LastFlag(*m_impl), 1);
    EXPECT_FALSE(Access::TcpInitFinished(*m_impl));
    // A quote packet without the final flag adds no bit, so the value stays at 1 and the wait goes
    // on.
    Parse(sessiongen::BuildSnapQuotePacket({}, false));
    EXPECT_EQ(Access::LastFlag(*m_impl), 1);
    Parse(sqFinal);
    // A final quote packet adds its bit to what is there, 1 and 2 making 3, whereas final contract
    // information overwrites the value. That is why completion needs a final quote packet after
    // the last final contract information.
    EXPECT_EQ(Access::LastFlag(*m_impl), 3);
    EXPECT_TRUE(Access::TcpInitFinished(*m_impl));

    // Another final contract-information packet restarts the wait.
    Parse(ciFinal);
    // Adding the bit would have left 3 here; the value 1 shows that it is assigned and that the
    // quotes seen before no longer count.
    EXPECT_EQ(Access::LastFlag(*m_impl), 1);
}

TEST_F(ParseDmqp, OtherFlagValuesAreNotFinal) {
    // 0xFF has every bit set and would count as final if the flag were tested as a mask, so the
    // flag has to be compared as a whole value. The decoder is shared by all rounds, so a bit set
    // by mistake would also show in the ones after it.
    for (uint8_t flag : {uint8_t{1}, uint8_t{2}, uint8_t{4}, uint8_t{0xFF}}) {
        DmqpPacketBuilder b(DMQP_PKG_CONTRACT_INFO);
        b.Flag(flag);
        Parse(b.Build());
        EXPECT_EQ(Access::LastFlag(*m_impl), 0) << int(flag);
    }
}

}  // namespace
