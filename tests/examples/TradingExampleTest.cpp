// The trading example as a user runs it: the quotes it prints for an --info
// contract are, field by field, a record that the simulated exchange sent for
// that contract (a field read at a wrong offset shows another value), and a
// contract without quotes says so.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exchange/dce/interface/QuilDceMdStruct.h"
#include "support/LogCapture.h"
#include "support/ProcessSupport.h"

namespace {

using Fields = std::map<std::string, std::string>;
using Bytes = std::vector<uint8_t>;

// The first two bytes of a message, low byte first, hold its type: bytes 00 02 read as 0x0200, a
// level-1 quote. TypeOf does the reading and SentRecords selects by the result.
constexpr uint16_t kLevel1Type = 0x0200;
constexpr uint16_t kBestPriceType = 0x0700;
// Where the record starts inside a message. The type takes bytes 0 and 1; a level-1 quote has two
// more bytes before its record, a best price has none. A wrong offset here would make every field
// comparison fail.
constexpr size_t kLevel1Offset = 4;
constexpr size_t kLevel2Offset = 2;

// Runs the example with the probe's exchange in the test's folder; its
// standard output and error go to output.txt.
quil_test::ChildResult RunExample(const std::vector<std::string>& args) {
    // The lambda runs in the child, where execv replaces the test process by the example. The
    // captured args belong to the caller, so the pointers taken from them stay valid up to the
    // call.
    return quil_test::RunInChild(
        [&args]() {
            // O_TRUNC drops the lines of an earlier run. The name is relative, so the child and
            // OutputLines must work in the same folder.
            const int fd = open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Both streams share one open file and so one write position: error lines land between
            // the output lines instead of overwriting them. Exit code 120 stands for a failed
            // redirection, 121 below for a failed execv.
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) return 120;
            // execv takes an array of char* that ends with a null pointer, with the program's own
            // path first by convention. It does not write to the strings, which is what makes the
            // const_cast acceptable.
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(QUIL_EXAMPLE_PROBE));
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(QUIL_EXAMPLE_PROBE, argv.data());
            // Reached only when execv fails, since a successful call does not return.
            return 121;
        },
        90);
}

// getline removes the newline of each line. A missing output.txt gives an empty list, not an
// error, so callers check the list or the text before they use it.
std::vector<std::string> OutputLines() {
    std::ifstream in("output.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The "  name value" lines after the heading, up to the next unindented line;
// absent: no such heading.
bool BlockAfter(const std::vector<std::string>& lines, const std::string& heading, Fields& refFields,
                std::vector<std::string>& refRaw) {
    // The heading must equal a whole line, and the first such line is used. A block line is split
    // at blanks: "  bid_qty 12" gives the field bid_qty with the value 12, and anything after the
    // second word is kept in refRaw alone.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != heading) continue;
        // An empty line or a line with a single blank does not compare equal to two blanks, so it
        // ends the block just as an unindented line does.
        for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 2, "  ") == 0; ++j) {
            refRaw.push_back(lines[j].substr(2));
            std::istringstream fields(lines[j]);
            std::string name;
            std::string value;
            fields >> name >> value;
            refFields[name] = value;
        }
        // True even for a heading with no lines under it. Both results are appended to, not
        // cleared, so a caller that reuses them must empty them first.
        return true;
    }
    return false;
}

// Messages the probe noted, in the order they were sent.
std::vector<Bytes> SentMessages() {
    // The stream iterators copy every byte, blanks and newlines included. Without the file the
    // text is empty and no message is returned.
    std::ifstream in("sent-records.bin", std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> messages;
    size_t pos = 0;
    // Fewer than four bytes cannot hold a length, so such a tail ends the loop. memcpy reads the
    // length at any alignment and in the machine's own byte order, the way the probe wrote it.
    while (pos + 4 <= data.size()) {
        uint32_t size = 0;
        std::memcpy(&size, data.data() + pos, 4);
        pos += 4;
        // pos never exceeds data.size() here, so the subtraction cannot wrap, whereas pos + size
        // could on a narrow size_t. With 10 bytes and pos at 4, a size of 6 is taken and a size of
        // 7 stops the reading.
        if (size > data.size() - pos) break;
        messages.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                              data.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += size;
    }
    return messages;
}

// Bytes 00 07 give 0 | 7 << 8 = 0x0700. A message too short for a type gives 0, which matches
// neither of the two types looked for.
uint16_t TypeOf(const Bytes& message) {
    return message.size() < 2 ? 0 : static_cast<uint16_t>(message[0] | message[1] << 8);
}

// Reads the probe's file anew at each call. TRecord must be a plain record that can be filled by
// memcpy; the copy also avoids reading it at a misaligned address. Bytes after the record are
// ignored, a message that ends before it is skipped.
template <typename TRecord>
std::vector<TRecord> SentRecords(uint16_t type, size_t offset) {
    std::vector<TRecord> records;
    for (const Bytes& message : SentMessages()) {
        if (TypeOf(message) != type || message.size() < offset + sizeof(TRecord)) continue;
        TRecord record;
        std::memcpy(&record, message.data() + offset, sizeof(record));
        records.push_back(record);
    }
    return records;
}

// A fixed-width text may fill its array without a closing NUL, so the search is bounded by the
// size. "m2409" in an array of 8 gives length 5; eight characters without a NUL give 8.
std::string Text(const unsigned char* lpText, size_t size) {
    const void* lpNul = std::memchr(lpText, 0, size);
    const size_t length =
        lpNul == nullptr ? size : static_cast<size_t>(static_cast<const unsigned char*>(lpNul) - lpText);
    return std::string(reinterpret_cast<const char*>(lpText), length);
}

// The type named at the call decides the text: the same 32 bits print as -1 for int32_t and as
// 4294967295 for uint32_t. The value is passed as a copy, which packed fields need.
template <typename T>
std::string Number(T value) {
    return std::to_string(value);
}

// What each field of the sent record looks like in the example's output; a
// double must read back as the value sent.
Fields Level1Fields(const QuilDceL1MdType& md) {
    // Seventeen entries, the number of lines the test demands in the printed block. A field added
    // to the output has to be added here and to that count.
    return {{"send_time", Number<uint64_t>(md.send_time)},
            {"contract_no", Number<uint32_t>(md.contract_no)},
            {"contract_seq", Number<uint32_t>(md.contract_seq)},
            {"contract_name", Text(md.contract_name, sizeof(md.contract_name))},
            {"last_price", Number<int64_t>(md.last_price)},
            {"last_qty", Number<uint32_t>(md.last_qty)},
            {"total_qty", Number<uint32_t>(md.total_qty)},
            {"turn_over", Number<int64_t>(md.turn_over)},
            {"open_interest", Number<uint32_t>(md.open_interest)},
            {"open_interest_change", Number<int32_t>(md.open_interest_change)},
            {"avg_price", Number<int64_t>(md.avg_price)},
            {"bid_price", Number<int64_t>(md.bid_price)},
            {"bid_qty", Number<int32_t>(md.bid_qty)},
            {"bid_imply_qty", Number<uint32_t>(md.bid_imply_qty)},
            {"ask_price", Number<int64_t>(md.ask_price)},
            {"ask_qty", Number<int32_t>(md.ask_qty)},
            {"ask_imply_qty", Number<uint32_t>(md.ask_imply_qty)}};
}

// Twelve entries; with the nine doubles below they make up the 21 lines of a best price block. The
// doubles are kept apart because their decimal text may differ while the value is the same.
Fields BestPriceIntegerFields(const QuilDceL2ContractBestPriceMdType& md) {
    return {{"contract_name", Text(md.contract_name, sizeof(md.contract_name))},
            {"contract_no", Number<uint32_t>(md.contract_no)},
            {"trade_date", Number<uint32_t>(md.trade_date)},
            {"gen_time", Text(md.gen_time, sizeof(md.gen_time))},
            {"last_match_qty", Number<uint32_t>(md.last_match_qty)},
            {"match_tot_qty", Number<uint32_t>(md.match_tot_qty)},
            {"open_interest", Number<uint32_t>(md.open_interest)},
            {"interest_chg", Number<int32_t>(md.interest_chg)},
            {"bid_qty", Number<uint32_t>(md.bid_qty)},
            {"bid_imply_qty", Number<uint32_t>(md.bid_imply_qty)},
            {"ask_qty", Number<uint32_t>(md.ask_qty)},
            {"ask_imply_qty", Number<uint32_t>(md.ask_imply_qty)}};
}

// Packed fields are read by value: a reference to one would be misaligned.
std::map<std::string, double> BestPriceDoubleFields(const QuilDceL2ContractBestPriceMdType& md) {
    return {{"last_price", double(md.last_price)}, {"high_price", double(md.high_price)},
            {"low_price", double(md.low_price)},   {"turnover", double(md.turnover)},
            {"rise_limit", double(md.rise_limit)}, {"fall_limit", double(md.fall_limit)},
            {"bid_price", double(md.bid_price)},   {"ask_price", double(md.ask_price)},
            {"avg_price", double(md.avg_price)}};
}

// Compares exactly, with no tolerance: a price printed with too few digits reads back as a
// neighbouring double and fails. Names missing from the output fail as well.
bool SameDoubles(const Fields& printed, const std::map<std::string, double>& sent) {
    for (const auto& field : sent) {
        const auto found = printed.find(field.first);
        if (found == printed.end() || std::strtod(found->second.c_str(), nullptr) != field.second) return false;
    }
    return true;
}

// One direction only: printed may hold more names than expected. The best price test needs this,
// as it passes the integer fields alone; the line count covers the rest.
bool Contains(const Fields& printed, const Fields& expected) {
    for (const auto& field : expected) {
        const auto found = printed.find(field.first);
        if (found == printed.end() || found->second != field.second) return false;
    }
    return true;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The trailing %c detects text after the last number. "events=0" converts three items and is
// accepted, "events=0x" converts four and is not.
bool IsRecordsLine(const std::string& line) {
    unsigned long long l1 = 0;
    unsigned long long l2 = 0;
    unsigned long long events = 0;
    char end = 0;
    return std::sscanf(line.c_str(), "records: L1=%llu L2=%llu events=%llu%c", &l1, &l2, &events, &end) == 3;
}

// The same names as the --info arguments of the test below; the two lists must change together.
const char* const kQuotedContracts[] = {"m2409", "m2409-C-3000"};

TEST(TradingExample, PrintsTheLatestQuotesOfAContractFieldByFieldAsTheExchangeSentThem) {
    const quil_test::ChildResult result =
        RunExample({QUIL_EXAMPLE_CONFIG, "--seconds", "2", "--info", "m2409", "--info", "m2409-C-3000"});
    // Read before the run is judged, so that a failure message can show what the example printed.
    const std::vector<std::string> lines = OutputLines();
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result) << "\n" << Joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(IsRecordsLine(lines.back())) << lines.back();

    const std::vector<QuilDceL1MdType> sentLevel1 = SentRecords<QuilDceL1MdType>(kLevel1Type, kLevel1Offset);
    const std::vector<QuilDceL2ContractBestPriceMdType> sentBestPrices =
        SentRecords<QuilDceL2ContractBestPriceMdType>(kBestPriceType, kLevel2Offset);
    for (const char* lpContract : kQuotedContracts) {
        SCOPED_TRACE(lpContract);
        Fields printed;
        std::vector<std::string> raw;
        ASSERT_TRUE(BlockAfter(lines, std::string("latest level-1 quote of ") + lpContract + ":", printed, raw))
            << Joined(lines);
        EXPECT_EQ(17u, raw.size()) << Joined(raw);
        bool isSent = false;
        // One sent record must match in all its fields at once. Values mixed from two records are
        // not accepted, even if each of them was sent at some time.
        for (const QuilDceL1MdType& md : sentLevel1) isSent = isSent || Contains(printed, Level1Fields(md));
        EXPECT_TRUE(isSent) << "no level-1 record sent with these fields:\n" << Joined(raw);

        // BlockAfter appends, so without clearing the level-1 lines would be counted among the 21
        // below.
        printed.clear();
        raw.clear();
        ASSERT_TRUE(BlockAfter(lines, std::string("latest level-2 contract best price of ") + lpContract + ":",
                               printed, raw))
            << Joined(lines);
        EXPECT_EQ(21u, raw.size()) << Joined(raw);
        isSent = false;
        for (const QuilDceL2ContractBestPriceMdType& md : sentBestPrices) {
            isSent = isSent || (Contains(printed, BestPriceIntegerFields(md)) &&
                                SameDoubles(printed, BestPriceDoubleFields(md)));
        }
        EXPECT_TRUE(isSent) << "no level-2 best price sent with these fields:\n" << Joined(raw);
    }
}

// A process of channel 1 with no manager: started, it receives nothing, and
// static information is not known there.
TEST(TradingExample, SaysNoneReceivedForAContractWithoutQuotes) {
    {
        // The inner braces close the stream, so the whole file is on disk before the child opens
        // it.
        std::ofstream config("channel1.ini");
        config << "[config]\ndevice = xilinx0:1\nlog_level = 7\n";
    }
    const quil_test::ChildResult result = RunExample({"channel1.ini", "--seconds", "1", "--info", "m2409"});
    const std::vector<std::string> lines = OutputLines();
    ASSERT_TRUE(result.Succeeded()) << quil_test::Describe(result) << "\n" << Joined(lines);

    const std::string expected =
        "static information of m2409: query failed (-2)\n"
        "latest level-1 quote of m2409:\n"
        "  none received\n"
        "latest level-2 contract best price of m2409:\n"
        "  none received\n"
        "records: L1=0 L2=0 events=0\n";
    const std::string text = Joined(lines);
    // Only the end of the output is compared, since other lines may come first. Without this check
    // a shorter output would wrap the unsigned difference below, and substr would throw instead of
    // showing the text.
    ASSERT_GE(text.size(), expected.size()) << text;
    EXPECT_EQ(expected, text.substr(text.size() - expected.size())) << text;
    EXPECT_TRUE(quil_test::HasLogLine("Please complete the initialization of the Level1 before querying the static "
                                      "information of the contract m2409."));
}

}  // namespace
