// Decoders that run out of memory while they are fed give up on their file;
// nothing they hold for the rest of the pass may outlive them. Allocations of
// one chosen size fail here on request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "carve_harness.h"

namespace {
std::atomic<size_t> failing_size{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (size != 0 && failing_size.load() == size) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A stored member: its local header, name and data.
void add_member(std::vector<uint8_t>& zip, const std::string& name, size_t data_size)
{
    const uint8_t signature[] = {'P', 'K', 3, 4};
    zip.insert(zip.end(), signature, signature + 4);
    put16(zip, 10);  // version
    put16(zip, 0);   // flags
    put16(zip, 0);   // stored
    put32(zip, 0);   // time and date
    put32(zip, 0);   // CRC, not checked by carving
    put32(zip, static_cast<uint32_t>(data_size));
    put32(zip, static_cast<uint32_t>(data_size));
    put16(zip, static_cast<uint32_t>(name.size()));
    put16(zip, 0);
    zip.insert(zip.end(), name.begin(), name.end());
    zip.resize(zip.size() + data_size, 'd');
}

TEST(OutOfMemory, AZipThatGivesUpReleasesTheFlagForTheNextZip)
{
    // The second member's name is read in the second sector, into a buffer
    // of its length, which is the allocation that fails.
    const size_t name_length = 777;
    std::vector<uint8_t> broken;
    add_member(broken, "a.txt", 600);
    add_member(broken, std::string(name_length, 'n'), 10);
    const uint8_t end_record[22] = {'P', 'K', 5, 6};
    broken.insert(broken.end(), end_record, end_record + sizeof end_record);
    const size_t broken_size = broken.size();
    align_to_sector(broken);

    const std::vector<uint8_t> plain = read_fixture("plain.zip");
    std::vector<uint8_t> stream = broken;
    append(stream, plain);
    align_to_sector(stream);
    stream.resize(stream.size() + 512, 0);

    failing_size = name_length;
    const std::vector<carve> carves = carve_stream(stream, 512);
    failing_size = 0;
    // The broken archive is not reported: its end is unknown.
    EXPECT_EQ(carves, (std::vector<carve>{{broken.size(), plain.size(), L".zip", L""}}));
    // and in the next pass too
    EXPECT_EQ(carve_stream(stream, 512),
              (std::vector<carve>{{0, broken_size, L".zip", L""}, {broken.size(), plain.size(), L".zip", L""}}));
}

}  // namespace
