/*
 * Runs fota-cli's image commands in two ways: in process through cli::Run with string streams, and
 * as the built program through std::system with output captured to files. Each bad HEX file case
 * runs both ways and must give the same status, empty output and error line. Other tests dump a
 * HEX file and a stored image, list stored images, and reject unknown names and malformed command
 * lines. All temporary files are named after the running test and the process id.
 */
#include "app/ImageCommand.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/Cli.h"

using namespace fota;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 unless a run sets it.
    int status = -1;
    std::string out;
    std::string err;
};

// No files or child process are used: output and errors are gathered in string streams handed to
// cli::Run.
Outcome runInProcess(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome o;
    o.status = cli::Run(args, {out, err});
    o.out = out.str();
    o.err = err.str();
    return o;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file name of the running test's own, so that tests running in parallel
// never share a file.
fs::path testFile(const std::string& suffix) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Parametrized suite and test names contain '/', which would act as a path separator.
    // Replacing each '/' with '_' keeps the name a single file in the temp folder.
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + suffix;
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps separate test processes apart when they share the temp folder.
    return fs::path(testing::TempDir()) / ("fota_app_" + std::to_string(::getpid()) + "_" + name);
}

// Runs the built fota-cli; a crash shows as a status other than 0 to 2.
Outcome runProgram(const std::vector<std::string>& args) {
    const fs::path out = testFile("out");
    const fs::path err = testFile("err");
#ifdef _WIN32
    // cmd.exe: double quotes, and the whole line quoted once more, as cmd /c
    // drops the outer pair.
    std::string command = "\"\"" FOTA_CLI_PATH "\"";
    for (const std::string& a : args) {
        command += " \"" + a + "\"";
    }
    command += " >\"" + out.string() + "\" 2>\"" + err.string() + "\"\"";
    Outcome o;
    o.status = std::system(command.c_str());
    o.out = readFile(out);
    o.err = readFile(err);
    // A Windows console program ends its lines with CR LF.
    for (std::string* text : {&o.out, &o.err}) {
        // Erases the CR of each CR LF; the search resumes at `at`, which now holds the LF, so
        // every pair is found.
        for (auto at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at)) {
            text->erase(at, 1);
        }
    }
#else
    // Each argument is wrapped in single quotes, so the shell passes it as a single word.
    std::string command = "'" FOTA_CLI_PATH "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    command += " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Outcome o;
    // Decodes the wait status: the exit code, or 128 plus the signal for a killed program. Signal
    // 11, for example, gives 139, outside 0 to 2.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    o.out = readFile(out);
    o.err = readFile(err);
#endif
    // Removed after reading, so a later run cannot read stale output.
    fs::remove(out);
    fs::remove(err);
    return o;
}

fs::path writeTemp(const std::string& name, const std::string& content) {
    const fs::path file = testFile(name);
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

// ------------------------------------------------ files that do not load

struct BadFile {
    const char* what;
    std::string content;
    // Appended right after the file path, so it starts with ":line:" or ": ".
    std::string error;  // what the error line says after "fota-cli: FILE"
};

// Makes gtest name each parameter by its `what` text rather than dumping the struct's bytes.
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.what;
}

class ImageDumpOfABadFile : public testing::TestWithParam<BadFile> {
protected:
    // The same per-test name that args() wrote, so each test removes only its own file.
    void TearDown() override { fs::remove(testFile("bad.hex")); }
    void check(const Outcome& o) {
        const fs::path file = testFile("bad.hex");
        EXPECT_EQ(o.status, cli::kExitFailure);
        EXPECT_EQ(o.out, "");
        // Expects the whole error output to be a single line: the prefix, the file path, then the
        // case's tail.
        EXPECT_EQ(o.err, "fota-cli: " + file.string() + GetParam().error + "\n");
    }
    std::vector<std::string> args() {
        return {"image", "dump", writeTemp("bad.hex", GetParam().content).string()};
    }
};

TEST_P(ImageDumpOfABadFile, FailsWithTheLineAndTheConversionError) {
    check(runInProcess(args()));
}

TEST_P(ImageDumpOfABadFile, FailsTheSameWayInTheProgram) {
    check(runProgram(args()));
}

const std::string kGood = ":020000040010EA\r\n:04100000DEADBEEFB4\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageDumpOfABadFile,
    testing::Values(
        BadFile{"truncated line", kGood + ":10100400AABB\r\n",
                ":3: '$' is not a valid integer value"},
        BadFile{"odd digit count", kGood + ":04100400AABBCCD\r\n",
                ":3: '$D' is not a valid integer value"},
        BadFile{"non-hex digit", kGood + ":04100400AABBCCGG00\r\n",
                ":3: '$GG' is not a valid integer value"},
        BadFile{"non-hex address", ":0410Q000AABBCCDD00\r\n",
                ":1: '$10Q0' is not a valid integer value"},
        BadFile{"huge count", kGood + ":FF100400\r\n", ":3: '$' is not a valid integer value"},
        BadFile{"line cut in the header", kGood + ":0410\r\n",
                ":3: '$10' is not a valid integer value"},
        BadFile{"empty line", kGood + "\r\n" + kGood, ":3: '$' is not a valid integer value"},
        BadFile{"binary data",
                std::string("\x7f"
                            "ELF\x02\x01\x00\x00\xff\xfe\n",
                            11),
                ":1: '$EL' is not a valid integer value"},
        BadFile{"binary data in a field",
                std::string(":\x01\xff"
                            "00\n",
                            6),
                ":1: '$\\x01\\xFF' is not a valid integer value"},
        BadFile{"empty file", "", ": no data records, the image holds no block"},
        BadFile{"no data records", ":020000040010EA\r\n:00000001FF\r\n",
                ": no data records, the image holds no block"}));

// ------------------------------------------------------ other commands

TEST(ImageCommand, DumpsAHexFileBlockByBlock) {
    const fs::path file = writeTemp("good.hex", kGood + ":00000001FF\r\n");
    const Outcome o = runInProcess({"image", "dump", file.string()});
    EXPECT_EQ(o.status, cli::kExitOk);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "Block (00) Address 1000   Bytes: 4 \nDE AD BE EF \n" + std::string(53, '-') + "\n");
    fs::remove(file);
}

TEST(ImageCommand, DumpsAStoredImage) {
    const Outcome o = runProgram({"image", "dump", "BOOTLOADER64"});
    EXPECT_EQ(o.status, cli::kExitOk);
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "Block (00) Address 1000   Bytes: 512 ");
    // Three lines per block. The 25 blocks match the 25 that list shows for BOOTLOADER64.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 25 * 3);
}

TEST(ImageCommand, ListsEveryStoredImage) {
    const Outcome o = runProgram({"image", "list"});
    EXPECT_EQ(o.status, cli::kExitOk);
    // 31 lines in all, which the expectation writes as 2 plus 29.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 2 + 29);
    EXPECT_NE(o.out.find("\nBOOTLOADER64        12336      25"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nFW_MUSEK_256        46240      91"), std::string::npos) << o.out;
}

// Image names are matched case-sensitively ("bootloader64" fails), and a directory is not loaded
// as a HEX file.
TEST(ImageCommand, FailsClearlyOnUnknownNamesAndWrongCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;  // the start of the error output
    };
    const Case cases[] = {
        {{"image", "dump", "FW_NOPE_64"},
         cli::kExitFailure,
         "fota-cli: FW_NOPE_64: no such image name or HEX file"},
        {{"image", "dump", "bootloader64"},
         cli::kExitFailure,
         "fota-cli: bootloader64: no such image name or HEX file"},
        {{"image", "dump", "/"}, cli::kExitFailure, "fota-cli: /: no such image name or HEX file"},
        {{"image", "dump"}, cli::kExitUsage, "usage: fota-cli image"},
        {{"image", "list", "extra"}, cli::kExitUsage, "usage: fota-cli image"},
        {{"image", "frob"}, cli::kExitUsage, "usage: fota-cli image"},
        {{"image"}, cli::kExitUsage, "usage: fota-cli image"},
        {{"frob"}, cli::kExitUsage, "fota-cli: unknown command 'frob'"},
        // Without a command fota-cli upgrades: here it stops at the agreement,
        // with no terminal to ask on, before touching any stick.
        {{}, cli::kExitNoTerminal, "fota-cli: the agreement must be accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome o = runInProcess(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        // rfind from position 0 can only match at the start, so this checks that the error output
        // begins with the expected text.
        EXPECT_EQ(o.err.rfind(c.error, 0), 0u) << o.err;
    }
}

}  // namespace
