#pragma once
// Feeds byte streams through the carving frame in fixed steps and collects
// what it reports.
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "carving/file_type_parse.h"
#include "support/test_paths.h"

struct carve {
    uint64_t start;
    uint64_t size;
    std::wstring extension;
    std::wstring name;
    bool operator==(const carve& o) const
    {
        return std::tie(start, size, extension, name) == std::tie(o.start, o.size, o.extension, o.name);
    }
};

inline std::ostream& operator<<(std::ostream& os, const carve& c)
{
    std::string ext(c.extension.begin(), c.extension.end());
    return os << "{start " << c.start << ", size " << c.size << ", " << ext << "}";
}

inline std::vector<carve>& reported_carves()
{
    static std::vector<carve> carves;
    return carves;
}

inline void collect_carve(carve_result* result, std::wstring* name)
{
    reported_carves().push_back({result->start, result->size, result->extension, *name});
}

// Runs the whole stream through one pass in chunks of `step` bytes (the last
// one may be shorter) and returns the carves in the order they were reported.
inline std::vector<carve> carve_stream(const std::vector<uint8_t>& stream, uint32_t step, uint64_t position = 0)
{
    reported_carves().clear();
    file_type_parse_context context;
    context.callback = collect_carve;
    context.position = position;
    for (size_t at = 0; at < stream.size(); at += step) {
        uint32_t length = static_cast<uint32_t>(std::min<size_t>(step, stream.size() - at));
        file_type_parse(&context, stream.data() + at, length);
    }
    clear_file_type_parse_decoders(&context);
    return reported_carves();
}

inline std::vector<uint8_t> read_fixture(const std::string& name)
{
    std::ifstream in(fixture_dir() + "/carving_a/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> noise(size_t count, uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(engine());
    return bytes;
}

inline void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Pads the stream with zeros to the next multiple of 512.
inline void align_to_sector(std::vector<uint8_t>& stream) { stream.resize((stream.size() + 511) / 512 * 512, 0); }
