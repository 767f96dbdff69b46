// Measures the extension merge of the NTFS tree assembly on a damaged table:
// extension records whose base record is missing, several per base, met in
// turn across the table, each standing in for or merging into its base.
//   wine build/bench/ntfs_stand_in_bench.exe [missing bases (default 100000)] [extensions per base (default 2)]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ntfs/ntfs_mft.h"

int main(int argc, char** argv)
{
    const uint64_t bases = argc > 1 ? strtoull(argv[1], nullptr, 10) : 100000;
    const uint64_t per_base = argc > 2 ? strtoull(argv[2], nullptr, 10) : 2;
    std::vector<ntfs_tree_node*> a, b, c;
    uint64_t number = bases + 16;
    for (uint64_t vcn = 0; vcn < per_base; ++vcn) {
        for (uint64_t base = 16; base < bases + 16; ++base) {
            auto* n = new ntfs_tree_node;
            n->reference = (1ull << 48) | number++;
            n->base_reference = (1ull << 48) | base;
            std::vector<ntfs_run> runs{{base * 100 + vcn, 1}};
            add_ntfs_extent(n, vcn, runs);
            a.push_back(n);
        }
    }
    std::vector<ntfs_tree_node*>* vectors[3] = {&a, &b, &c};
    ntfs_reference_map map;
    auto start = std::chrono::steady_clock::now();
    build_ntfs_reference_map(vectors, map, 0, 0, ntfs_pass_control{});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%llu extension records of %llu missing bases: %zu stand-ins in %.3f s\n",
           (unsigned long long)(bases * per_base), (unsigned long long)bases, map.entries.size(), seconds);
    for (auto& entry : map.entries)
        free_ntfs_node(entry.second);
    return 0;
}
