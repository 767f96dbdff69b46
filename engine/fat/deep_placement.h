#pragma once
// The carved file starts of the running deep pass, indexed for the FAT and
// exFAT deep detectors: exact offsets, and offsets by residue modulo a few
// fixed periods. A placement run then costs a few hash lookups per candidate
// and layout instead of a walk over every carved start.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class carved_start_index {
public:
    // periods: the moduli for residue lookups (may be empty).
    explicit carved_start_index(std::vector<uint64_t> periods);

    // Takes in the starts carved since the last call (the registry only grows
    // during a pass; a shrunk list is indexed again).
    void refresh();
    bool has_extension(const std::wstring& extension) const;
    bool contains(const std::wstring& extension, uint64_t offset) const;
    // Starts S of the extension with S mod periods[p] == residue, in carving order.
    const std::vector<uint64_t>* with_residue(const std::wstring& extension, size_t p, uint64_t residue) const;

private:
    struct per_extension {
        size_t seen = 0;
        std::unordered_set<uint64_t> exact;
        std::vector<std::unordered_map<uint64_t, std::vector<uint64_t>>> by_residue;
    };
    const per_extension* find(const std::wstring& extension) const;

    std::vector<uint64_t> periods_;
    std::unordered_map<std::wstring, per_extension> by_extension_;
};

// ".jpg" of "a.b.JPG" as the lookup key (ASCII lower case); empty without a dot.
std::wstring placement_extension(const std::wstring& name);
