/*
 * Checks the embedded Intel HEX image store against the image folder the build names, the Intel
 * HEX record rules, external objcopy output and, for the demo set, the generator and the header
 * each image carries. Tests over every image are parameterised by kImageNames. Each one reads the
 * stored text or loads it into a TFirmware of address-and-length blocks. The DemoImage tests and
 * the DemoSet test skip themselves unless ImageStore reports the demo set.
 */
#include "image/ImageStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "image/DemoHeader.h"
#include "tools/DemoImages.h"

using namespace fota;

namespace {

namespace fs = std::filesystem;

// The folder the build embedded (FOTA_IMAGES_DIR).
const fs::path kImagesDir = FOTA_TEST_IMAGES_DIR;

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string, which
// then fails the comparison rather than throwing.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TFirmware loadStored(std::string_view name) {
    TFirmware fw;
    // EXPECT rather than ASSERT, so a failed load is reported and the caller still gets the
    // (empty) firmware and carries on.
    EXPECT_TRUE(ImageStore::load(name, fw)) << name;
    return fw;
}

TEST(ImageStore, HoldsExactlyTheImageNames) {
    ASSERT_EQ(ImageStore::names().size(), 29u);
    // A set drops duplicates, so its size matching 29 proves every name is distinct.
    const std::set<std::string_view> distinct(ImageStore::names().begin(),
                                              ImageStore::names().end());
    EXPECT_EQ(distinct.size(), 29u);
    for (const std::string_view name : ImageStore::names()) {
        EXPECT_TRUE(ImageStore::contains(name)) << name;
    }
}

TEST(ImageStore, UnknownNamesAreAnErrorTheCallerSees) {
    // Lookup is exact: a changed case, a trailing space or a file extension each count as unknown,
    // as does the empty name.
    for (const char* name :
         {"", "bootloader64", "BOOTLOADER64 ", "FW_KOV_512", "FW_GILNO_64", "BOOTLOADER64.hex"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageStore::contains(name));
        EXPECT_FALSE(ImageStore::text(name).has_value());
        EXPECT_FALSE(ImageStore::lines(name).has_value());
        EXPECT_FALSE(ImageStore::isDemoImage(name));
        TFirmware fw;
        EXPECT_FALSE(ImageStore::load(name, fw));
        // A failed load must leave the firmware without blocks.
        EXPECT_TRUE(fw.buff.empty());
    }
}

// ------------------------------------------------- every stored image

class StoredImage : public testing::TestWithParam<std::string_view> {};

// Uses the image name itself as the test-name suffix, so each name must be a valid gtest
// identifier.
std::string paramName(const testing::TestParamInfo<std::string_view>& info) {
    return std::string(info.param);
}

INSTANTIATE_TEST_SUITE_P(All, StoredImage, testing::ValuesIn(kImageNames), paramName);

// Parses two hex characters at the given offset; the layout test has already checked those
// characters are uppercase hex digits before calling this.
unsigned hexByte(const std::string& line, std::size_t at) {
    return static_cast<unsigned>(std::stoul(line.substr(at, 2), nullptr, 16));
}

TEST_P(StoredImage, IsEmbeddedByteForByte) {
    EXPECT_EQ(ImageStore::text(GetParam()),
              readFile(kImagesDir / (std::string(GetParam()) + ".hex")));
}

// The record layout every stored image follows.
TEST_P(StoredImage, FollowsTheRecordLayout) {
    const std::string text = *ImageStore::text(GetParam());
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> lines = *ImageStore::lines(GetParam());
    ASSERT_GE(lines.size(), 4u);
    // CR LF breaks only: the line count equals the count of CR LF pairs.
    std::size_t crlf = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++crlf;
    }
    // Equal counts mean lines() splits only at CR LF and that the text ends with one.
    EXPECT_EQ(crlf, lines.size());

    std::size_t shortRecords = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        SCOPED_TRACE("line " + std::to_string(n + 1) + ": " + line);
        ASSERT_GE(line.size(), 11u);
        ASSERT_EQ(line[0], ':');
        ASSERT_TRUE(std::all_of(line.begin() + 1, line.end(), [](unsigned char c) {
            return std::isxdigit(c) && !std::islower(c);
        }));
        const unsigned count = hexByte(line, 1);
        // A record is ':' plus count, 16-bit address, type and checksum fields (11 characters)
        // plus two characters per data byte, so a 16-byte record is 43 characters long.
        ASSERT_EQ(line.size(), 11u + 2 * count);
        unsigned sum = 0;
        for (std::size_t at = 1; at < line.size(); at += 2) {
            sum += hexByte(line, at);
        }
        // Every byte including the checksum must sum to 0 modulo 256; for ":00000001FF" that is
        // 0x01 + 0xFF = 0x100.
        EXPECT_EQ(sum & 0xFF, 0u) << "checksum";

        const unsigned type = hexByte(line, 7);
        // Intel HEX record types: the first record is type 04 (extended linear address), the
        // second-last is 05 (start linear address), the last is the end-of-file record, and
        // everything between is 00 data.
        if (n == 0) {
            EXPECT_EQ(type, 4u);
        } else if (n == lines.size() - 2) {
            EXPECT_EQ(type, 5u);
        } else if (n == lines.size() - 1) {
            EXPECT_EQ(line, ":00000001FF");
        } else {
            ASSERT_EQ(type, 0u);
            EXPECT_TRUE(count == 16 || count == 12 || count == 8 || count == 4);
            shortRecords += count == 16 ? 0 : 1;
        }
    }
    // Fewer than one record in ten may be short; with 100 lines at most 9 can carry 12, 8 or 4
    // bytes.
    EXPECT_LT(shortRecords * 10, lines.size()) << "mostly 16-byte records";

    // The upper address word goes with the window of the data.
    const unsigned upper = hexByte(lines[0], 9) * 256 + hexByte(lines[0], 11);
    const unsigned firstAddress = hexByte(lines[1], 3) * 256 + hexByte(lines[1], 5);
    EXPECT_EQ(upper, firstAddress == 0x4000 ? 0x0040u : 0x0010u);
}

TEST_P(StoredImage, GivesFullBlocksFromItsBaseAddress) {
    const TFirmware fw = loadStored(GetParam());
    const bool is256 = GetParam().ends_with("_256");
    // Images whose names end in _256 use the other base address and limit; each image must fit
    // below its limit.
    const std::uint32_t base = is256 ? 0x4000 : 0x1000;
    const std::uint32_t limit = is256 ? 0xF4A0 : 0xB7F8;

    ASSERT_GE(fw.buff.size(), 25u);
    ASSERT_LE(fw.buff.size(), 91u);
    EXPECT_GE(fw.totalByte(), 12336);
    EXPECT_LE(fw.totalByte(), 46240);
    EXPECT_LE(base + static_cast<std::uint32_t>(fw.totalByte()), limit);
    for (std::size_t i = 0; i < fw.buff.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        // Blocks are contiguous 512-byte steps; block 2 of a _256 image starts at 0x4000 + 1024 =
        // 0x4400.
        EXPECT_EQ(fw.buff[i].address, base + 512 * i);
        if (i + 1 < fw.buff.size()) {
            EXPECT_EQ(fw.buff[i].dim, 512);
        } else {
            // Only the last block may be shorter, and it must still hold a positive multiple of 4
            // bytes.
            EXPECT_GT(fw.buff[i].dim, 0);
            EXPECT_EQ(fw.buff[i].dim % 4, 0);
        }
    }
}

// binutils reads the same file independently; its bytes must be ours.
TEST_P(StoredImage, LoadsToTheBytesObjcopyReads) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so no command runs on Windows.
    GTEST_SKIP() << "binutils' objcopy is the build machine's, not a Windows program";
#endif
    const fs::path hex = kImagesDir / (std::string(GetParam()) + ".hex");
    // The process id and image name keep concurrent runs and parameters from sharing one output
    // file.
    const fs::path bin =
        fs::path(testing::TempDir()) /
        ("fota_objcopy_" + std::to_string(::getpid()) + "_" + std::string(GetParam()) + ".bin");
    const std::string command =
        "objcopy -I ihex -O binary '" + hex.string() + "' '" + bin.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string fromObjcopy = readFile(bin);
    // The file is removed before the comparisons, so a failed comparison does not leave it behind.
    fs::remove(bin);

    const std::vector<std::uint8_t> ours = ConcatenatedBytes(loadStored(GetParam()));
    ASSERT_EQ(fromObjcopy.size(), ours.size());
    EXPECT_TRUE(
        std::equal(ours.begin(), ours.end(), fromObjcopy.begin(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

// --------------------------------------------------------- the demo set

class DemoImage : public StoredImage {
protected:
    void SetUp() override {
        // Skipping in SetUp skips the test body, so non-demo sets do not fail these tests.
        if (!ImageStore::isDemoSet()) {
            GTEST_SKIP() << "the embedded set is not the demo set";
        }
    }
};

INSTANTIATE_TEST_SUITE_P(All, DemoImage, testing::ValuesIn(kImageNames), paramName);

TEST_P(DemoImage, IsWhatTheGeneratorMakes) {
    const auto& specs = demo::Specs();
    // Finds the generator spec with the same name; a missing spec fails the test.
    const auto spec = std::find_if(specs.begin(), specs.end(),
                                   [&](const demo::ImageSpec& s) { return s.name == GetParam(); });
    ASSERT_NE(spec, specs.end());
    EXPECT_EQ(ImageStore::text(GetParam()), demo::MakeHex(*spec))
        << "rebuild the committed set: cmake --build <dir> --target demo-images";
}

// What a demo image makes the simulated trainer report must lead the upgrade
// to its end: bootloaders report version 1 with the sub-version of their
// size; firmware reports a finished version of its own controller class and
// the unit type of its model.
TEST_P(DemoImage, CarriesAHeaderThatFitsItsName) {
    ASSERT_TRUE(ImageStore::isDemoImage(GetParam()));
    const std::vector<std::uint8_t> bytes = ConcatenatedBytes(loadStored(GetParam()));
    const auto header = ParseDemoHeader(bytes);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->name, GetParam());
    EXPECT_TRUE(DemoImageComplete(*header, bytes));

    const std::string name(GetParam());
    if (name.starts_with("BOOTLOADER")) {
        EXPECT_EQ(header->model, "BOOT");
        EXPECT_EQ(header->version, 1);
        // BOOTLOADER64 must report sub-version 85, and the other bootloader 86.
        EXPECT_EQ(header->subVersion, name == "BOOTLOADER64" ? 85 : 86);
        EXPECT_EQ(header->unitType, kKeepBootloaderUnitType);
        return;
    }
    const auto lastUnderscore = name.rfind('_');
    // The model sits between the first three characters and the last underscore: for a name shaped
    // like FW_LO_128 it is "LO", and the controller is "128".
    EXPECT_EQ(header->model, name.substr(3, lastUnderscore - 3));
    EXPECT_EQ(ToString(header->controller), name.substr(lastUnderscore + 1));

    const std::map<std::string, std::set<int>> finishedVersions = {
        {"64", {116, 117, 120, 121, 122, 123}},
        {"128", {114, 118, 124, 127}},
        {"128B", {115, 119, 125, 126, 131, 133}},
        {"256", {129, 130, 132, 134}},
    };
    // map::at throws for a controller class missing from the table, which gtest reports as a
    // failure.
    EXPECT_EQ(finishedVersions.at(std::string(ToString(header->controller))).count(header->version),
              1u)
        << int(header->version);
    EXPECT_NE(header->subVersion, 0);
    const std::map<std::string, int> unitTypes = {{"KOV", 14},   {"LO", 15},   {"PU", 16},
                                                  {"WEK", 17},   {"DUF", 18},  {"TOBE", 19},
                                                  {"GILNO", 20}, {"MUSEK", 20}};
    EXPECT_EQ(header->unitType, unitTypes.at(header->model));
    if (header->model == "WEK") {
        EXPECT_GE(header->version, 118) << "the zero-position step runs from 118";
    }
}

TEST(DemoSet, ImagesHaveDistinctSizesFromSmallestToLargest) {
    if (!ImageStore::isDemoSet()) {
        GTEST_SKIP() << "the embedded set is not the demo set";
    }
    std::set<std::int32_t> sizes;
    for (const std::string_view name : kImageNames) {
        sizes.insert(loadStored(name).totalByte());
    }
    // One distinct size per image means no two images load to the same byte count.
    EXPECT_EQ(sizes.size(), kImageNames.size());
    // The smallest and largest sizes equal the bounds the block test allows, so the demo set spans
    // the whole allowed range.
    EXPECT_EQ(*sizes.begin(), 12336);
    EXPECT_EQ(*sizes.rbegin(), 46240);
}

}  // namespace
