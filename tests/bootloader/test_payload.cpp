// The payload the build packs and the checks the boot loader makes of it: the packer's CRCs
// (Python's zlib) are the loader's, every damage is told apart, and the flash image holds the
// loader and that payload at flash addresses only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/bootloader/boot_map.hpp"
#include "firmware/bootloader/crc32.hpp"
#include "firmware/bootloader/payload_check.hpp"

namespace {

using boot::BootFailure;
using boot::PayloadHeader;

const std::string FIRMWARE_DIR = MANDEL_FIRMWARE_DIR;
constexpr uint32_t IMAGE = board::memory::IMAGE;
constexpr uint32_t FLASH_END = 0x08200000;  // 2 MB, the largest part of the line
// Erased flash reads as all ones, which is what the loader finds where no payload was programmed.
constexpr uint8_t ERASED = 0xFF;

// A file that cannot be opened gives an empty vector; SetUp turns that into a failure.
std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A payload as the loader meets it: the header, and the copy it made in RAM (8-aligned).
struct Payload {
    PayloadHeader header{};
    // Held as 64-bit words to give the body its 8-byte alignment; body() views the same memory as
    // bytes.
    std::vector<uint64_t> copy;

    // Needs at least a whole header in bytes. The division drops a remainder, so 20 bytes after
    // the header would give two doublewords and lose four bytes; the packer pads to whole
    // doublewords, so nothing is lost.
    explicit Payload(const std::vector<uint8_t>& bytes)
    {
        std::memcpy(&header, bytes.data(), sizeof header);
        copy.resize((bytes.size() - sizeof header) / sizeof(uint64_t));
        std::memcpy(copy.data(), bytes.data() + sizeof header, copy.size() * sizeof(uint64_t));
    }
    [[nodiscard]] uint8_t* body() { return reinterpret_cast<uint8_t*>(copy.data()); }
    [[nodiscard]] BootFailure check()
    {
        const BootFailure failure = boot::check_header(header);
        // The copy is examined only once the header has passed, and the header's failure is the
        // one reported. IMAGE is handed over because the reset vector refers to the address where
        // the image runs, not to this buffer on the host.
        return failure != BootFailure::none ? failure : boot::check_copy(header, body(), IMAGE);
    }
    // The header's own CRC made right again after a change to it, as a packer would write it.
    void seal_header()
    {
        header.header_crc = boot::crc32(reinterpret_cast<const uint8_t*>(&header), boot::HEADER_CHECKED_BYTES);
    }
    // Covers the padding as well as the image. It changes a header field, so seal_header has to
    // follow it, never come before.
    void seal_body() { header.crc = boot::crc32(body(), copy.size() * sizeof(uint64_t)); }
};

class BootPayload : public ::testing::Test {
protected:
    void SetUp() override
    {
        packed = file_bytes(FIRMWARE_DIR + "/mandelbrot-payload.bin");
        image = file_bytes(FIRMWARE_DIR + "/mandelbrot.bin");
        ASSERT_FALSE(packed.empty()) << "the firmware preset packs mandelbrot-payload.bin";
        ASSERT_FALSE(image.empty());
    }
    std::vector<uint8_t> packed, image;
};

TEST(Crc32, GivesTheStandardCheckValue)
{
    const std::string nine = "123456789";
    // The well-known check value of CRC-32 over these nine digits; a wrong polynomial, bit order,
    // start value or final inversion would give another number.
    EXPECT_EQ(boot::crc32(reinterpret_cast<const uint8_t*>(nine.data()), nine.size()), 0xCBF43926U);
}

TEST_F(BootPayload, HoldsTheImageBytesPaddedToWholeDoublewordsAndPassesTheLoadersChecks)
{
    Payload p(packed);
    EXPECT_EQ(p.header.magic, boot::MAGIC);
    // The header holds the length without padding, while the file's size includes it: an image of
    // 13 bytes would have length 13 and take up 16.
    EXPECT_EQ(p.header.length, image.size());
    ASSERT_EQ(packed.size(), sizeof(PayloadHeader) + boot::padded(static_cast<uint32_t>(image.size())));
    // Reads image.size() bytes of packed without a bound of its own; the size asserted just above
    // makes sure they are there.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), packed.begin() + sizeof(PayloadHeader)));
    EXPECT_TRUE(std::all_of(packed.begin() + static_cast<long>(sizeof(PayloadHeader) + image.size()), packed.end(),
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(p.check(), BootFailure::none);
}

TEST_F(BootPayload, EachDamageIsToldApart)
{
    struct Case {
        const char* what;
        void (*damage)(Payload&);
        BootFailure expected;
    };
    // Each damage is meant to fail one particular check. Where an earlier CRC check would catch
    // the change first, the case seals the CRC again, so that the later check is reached; where
    // the CRC itself is the subject, it is left stale.
    const Case cases[] = {
        {"erased flash", [](Payload& p) { std::memset(&p.header, ERASED, sizeof p.header); }, BootFailure::no_payload},
        {"one bit of the length", [](Payload& p) { p.header.length ^= 1U << 4; }, BootFailure::header_damaged},
        {"a length past the image's room",
         [](Payload& p) {
             // One byte more than the largest accepted length. With the header sealed again, the
             // range check is what has to refuse it.
             p.header.length = boot::MAX_PADDED_LENGTH + 1;
             p.seal_header();
         },
         BootFailure::length_out_of_range},
        {"an empty image",
         [](Payload& p) {
             p.header.length = 0;
             p.seal_header();
         },
         BootFailure::length_out_of_range},
        {"one byte of the image", [](Payload& p) { p.body()[p.header.length / 2] ^= 0x01; },
         BootFailure::payload_damaged},
        {"the last padding byte", [](Payload& p) { p.body()[p.copy.size() * 8 - 1] = 1; },
         BootFailure::payload_damaged},
        {"a reset vector without the Thumb bit",
         [](Payload& p) {
             // The reset vector is the image's second word, bytes 4 to 7, low byte first, so the
             // Thumb bit is bit 0 of byte 4.
             p.body()[4] &= static_cast<uint8_t>(~1U);
             p.seal_body();
             p.seal_header();
         },
         BootFailure::entry_not_in_image},
        {"a reset vector outside the image",
         [](Payload& p) {
             // The Thumb bit stays set, so only the range can be at fault. A length of 0x1000
             // gives IMAGE + 0x1001, which means code at IMAGE + 0x1000, the first byte past the
             // image.
             const uint32_t outside = (IMAGE + p.header.length) | 1U;
             std::memcpy(p.body() + 4, &outside, sizeof outside);
             p.seal_body();
             p.seal_header();
         },
         BootFailure::entry_not_in_image},
    };
    for (const Case& c : cases) {
        // A fresh payload for each case, so that one damage does not carry over into the next.
        Payload p(packed);
        c.damage(p);
        EXPECT_EQ(p.check(), c.expected) << c.what;
    }
}

// The address is the load address, where the bytes are programmed. Where memory_bytes exceeds
// file_bytes, the difference would have to be zeroed at load time.
struct Segment {
    uint32_t type, address, file_bytes, memory_bytes;
    std::vector<uint8_t> bytes;
};

// Reads the program headers with their contents. A file that cannot be opened gives an empty
// result, which the test below refuses.
std::vector<Segment> segments(const std::string& path)
{
    std::vector<Segment> result;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return result;
    }
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    std::size_t count = 0;
    elf_getphdrnum(elf, &count);
    std::size_t size = 0;
    // The raw file as one block, in which p_offset is an index. It belongs to libelf until
    // elf_end, so each segment's bytes are copied out.
    const char* file = elf_rawfile(elf, &size);
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        gelf_getphdr(elf, static_cast<int>(i), &ph);
        const auto* from = reinterpret_cast<const uint8_t*>(file + ph.p_offset);
        result.push_back(Segment{ph.p_type, static_cast<uint32_t>(ph.p_paddr), static_cast<uint32_t>(ph.p_filesz),
                                 static_cast<uint32_t>(ph.p_memsz), std::vector<uint8_t>(from, from + ph.p_filesz)});
    }
    elf_end(elf);
    close(fd);
    return result;
}

TEST_F(BootPayload, TheFlashImageLoadsOnlyIntoFlashTheLoaderAndThePayloadInTheirSectors)
{
    const std::vector<Segment> all = segments(FIRMWARE_DIR + "/mandelbrot-flash.elf");
    ASSERT_FALSE(all.empty());
    bool loader = false;
    bool payload = false;
    for (const Segment& s : all) {
        if (s.type != PT_LOAD) {
            continue;
        }
        EXPECT_GE(s.address, boot::FLASH);
        EXPECT_LE(s.address + s.memory_bytes, FLASH_END);
        EXPECT_EQ(s.file_bytes, s.memory_bytes) << "nothing to be zeroed: flash is only programmed";
        // The two parts are recognised by their start address, so each must be a segment of its
        // own beginning exactly there. Otherwise its flag stays false and the last check fails.
        if (s.address == boot::FLASH) {
            loader = true;
            EXPECT_LE(s.memory_bytes, boot::LOADER_BYTES);
        }
        if (s.address == boot::PAYLOAD) {
            payload = true;
            // Compares the whole segment with the packed file, header and padding included, so the
            // flash image cannot hold an older payload unnoticed.
            EXPECT_TRUE(s.bytes == packed);
        }
    }
    EXPECT_TRUE(loader && payload);
}

}  // namespace
