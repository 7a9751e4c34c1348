// A representative part of the fault matrix, run on every build: one cell per
// kind of fault and phase, against each starting trainer. Each must keep the
// invariant (FaultMatrix.h). The whole matrix: bench/ReliabilityMatrix.cpp.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/reliability/FaultMatrix.h"

using namespace fota;
using namespace fota::reliability;

namespace fota::reliability {
void PrintTo(const Cell& c, std::ostream* os) {
    *os << c.id();
}
}  // namespace fota::reliability

namespace {

// Faults (by name) run against every starting trainer.
const char* const kSubset[] = {
    "clean",
    "to trainer 5 %",
    "from trainer 20 %",
    "acknowledged 20 %",
    "bursts 20 %",
    "block 3 at packet 11, once",
    "every 4th block at packet 11",
    "per packet 5 %",
    "start reported once the whole burst is held, every 4th block breaks off",
    "start reported never, every 4th block breaks off",
    "first request of each block unanswered",
    "never for block 2",
    "33 s",
    "40 s",
    "version reply lost once",
    "zero-position read not heard once",
    "zero-position write never confirmed",
    "garbage before 20 % of messages",
    "link loss 20 %",
    "trainer unheard 40 s from block 3",
};

// Faults run against one trainer only (the phases are alike for all).
const std::pair<const char*, const char*> kOnce[] = {
    {"KOV v95 (one pass)", "trainer vanishes: queries"},
    {"KOV v95 (one pass)", "trainer vanishes: mid-transfer"},
    {"KOV v80 (two passes)", "trainer vanishes: boot wait"},
    {"KOV v95 (one pass)", "trainer vanishes: re-read"},
    {"KOV v95 (one pass)", "stick vanishes: queries"},
    {"KOV v95 (one pass)", "stick vanishes: mid-transfer"},
    {"KOV v95 (one pass)", "stick vanishes: re-read"},
    {"KOV v80 (two passes)", "single faults: bootloader reports unit type 255"},
    {"KOV v129 (one pass)", "single faults: program mode start not heard once"},
    {"KOV v129 (one pass)", "single faults: program mode exit not heard once"},
    {"KOV v95 (one pass)", "serial line: bad checksum on 5 % of messages"},
};

// Breaches that the program's own rules allow today, each waiting for a
// decision on its mend (docs/reliability.md). Such a cell is skipped with the
// reason; once it holds, the test fails so that the entry goes.
struct Known {
    const char* trainer;
    const char* fault;
    const char* breach;  // the start of CellResult::breach
};
// Cells whose breach is known and not mended yet (empty: every breach the
// matrix found is mended). A cell here that starts to hold fails the test.
const std::vector<Known> kKnown = {};

bool Matches(const Cell& c, const std::string& what) {
    const std::string name = c.fault.group + ": " + c.fault.name;
    return c.fault.name == what || name == what;
}

std::vector<Cell> Subset() {
    std::vector<Cell> out;
    for (const Cell& c : AllCells(1)) {
        const bool everywhere = std::any_of(std::begin(kSubset), std::end(kSubset),
                                            [&](const char* f) { return Matches(c, f); });
        const bool once = std::any_of(std::begin(kOnce), std::end(kOnce), [&](const auto& p) {
            return c.trainer.name == p.first && Matches(c, p.second);
        });
        // The zero-position faults mean something only where the zero position is corrected.
        const bool zeroFault = c.fault.name.find("zero-position") != std::string::npos;
        if ((everywhere && (!zeroFault || c.trainer.correctedZero >= 0)) || once) {
            out.push_back(c);
        }
    }
    return out;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, KeepsTheInvariant) {
    const Cell& cell = GetParam();
    const CellResult r = RunCell(cell);
    const Known* known = nullptr;
    for (const Known& k : kKnown) {
        if (cell.trainer.name == k.trainer && cell.fault.name == k.fault) {
            known = &k;
        }
    }
    if (known) {
        ASSERT_FALSE(r.held) << "the known breach no longer happens: drop it from kKnown";
        ASSERT_EQ(r.breach.rfind(known->breach, 0), 0u) << "another breach: " << r.breach;
        GTEST_SKIP() << "known breach: " << r.breach;
    }
    EXPECT_TRUE(r.held) << r.breach << "\n" << Serialize(r);
    EXPECT_LT(r.upgradeSeconds, 3600.0) << "an upgrade should end within an hour";
}

std::string Name(const ::testing::TestParamInfo<Cell>& info) {
    std::string n = info.param.trainer.name.substr(0, info.param.trainer.name.find(' ', 4)) + "_" +
                    info.param.fault.group + "_" + info.param.fault.name;
    std::string out;
    for (char c : n) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(Subset()), Name);

// The retry count the matrix reports, on logs with known retries.
TEST(CountRetries, CountsEachKindOfRetryLine) {
    struct Case {
        const char* name;
        std::vector<std::string> log;
        int retries;
    };
    const Case cases[] = {
        {"clean transaction",
         {"Request Firmware Version (send) ", "Firmware version received 95"},
         0},
        {"request without reply, then with",
         {"Request Unit Type (send) ", "Request Unit Type (send) ", "Unit Type received :  14"},
         1},
        {"request after a failed send",
         {"Request Firmware Version (send) ", "Firmware Request Failed (EventRxFailed)",
          "Request Firmware Version (send) ", "Firmware version received 95"},
         1},
        {"two different requests in a row are no retry",
         {"Request Firmware Version (send) ", "Request Unit Type (send) "},
         0},
        {"burst tries",
         {"ANT_SendBurstTransfer (Try 0) of pck n°1", "ANT_SendBurstTransfer (Try 1) of pck n°1",
          "ANT_SendBurstTransfer (Try 2) of pck n°1", "Burst Event Tx confirmed"},
         2},
        {"acknowledgement retries",
         {"ANT_SendAcknowledgedData Request for ack pck n° 3", "NACK for pck n° 3 try again.",
          "ANT_SendAcknowledgedData Request for ack pck n° 3",
          "ANT_SendAcknowledgedData EVENT_RX_FAIL,try again pck n° 3"},
         2},
        {"program mode start sent again",
         {"ANT_SendAcknowledgedData Start Program Mode (FOTA)",
          "ANT_SendAcknowledgedData Start Program Mode (FOTA)", "FOTA mode activated"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CountRetries(c.log), c.retries);
    }
}

TEST(CellResult, SurvivesTheTripThroughAChildProcessLine) {
    CellResult r;
    r.id = "KOV / lost pages: to trainer 5 % / seed 2";
    r.trainer = "KOV";
    r.group = "lost pages";
    r.fault = "to trainer\t5 %";  // a tab in a field must not split it
    r.seed = 2;
    r.state = "psfError";
    r.end = "shows: Generic Error. Try Again!";
    r.chosen = "FW_KOV_128";
    r.holds = "no";
    r.upgradeSeconds = 123.456789;
    r.retries = 17;
    r.success = false;
    r.held = true;
    r.breach = "";
    CellResult back;
    ASSERT_TRUE(Deserialize(Serialize(r), back));
    EXPECT_EQ(back.fault, "to trainer 5 %");
    EXPECT_EQ(back.seed, 2u);
    EXPECT_EQ(back.end, r.end);
    EXPECT_DOUBLE_EQ(back.upgradeSeconds, r.upgradeSeconds);
    EXPECT_EQ(back.retries, 17);
    EXPECT_TRUE(back.held);
    EXPECT_EQ(back.breach, "");
    EXPECT_FALSE(Deserialize("too\tfew\tfields", back));
}

}  // namespace
