// Native: the files the $LogFile analysis makes of one log, one line each
// (kind, file reference, name, real size, runs), for comparing two builds
// of the analysis on the same logs (bench/ntfs_log/mutants.py builds it with
// tests/fuzz/shim, as the fuzz targets are). With --time it prints the
// analysis's seconds (and the guess's alone), the process's peak resident
// size and the files and runs guessed instead.
//   guess_list [--time] LOG CLUSTER_SIZE RECORD_SIZE [VOLUME_CLUSTERS]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ntfs/ntfs_log.h"

namespace {

void print_node(const char* kind, const ntfs_tree_node* n)
{
    printf("%s\t%llu\t", kind, static_cast<unsigned long long>(n->reference));
    // Natively wchar_t has 4 bytes and a name read from the log holds two
    // UTF-16 units in each: both are printed.
    for (wchar_t c : n->name.str())
        for (unsigned unit : {unsigned(c) & 0xFFFF, unsigned(c) >> 16})
            if (unit >= 0x20 && unit < 0x7F)
                putchar(int(unit));
            else if (unit)
                printf("\\u%04x", unit);
    printf("\t%llu\t", static_cast<unsigned long long>(n->real_size()));
    for (const ntfs_run& r : place_ntfs_runs(n->run_map))
        printf("%llu+%llu ", static_cast<unsigned long long>(r.lcn), static_cast<unsigned long long>(r.length));
    putchar('\n');
}

}  // namespace

int main(int argc, char** argv)
{
    bool timed = argc > 1 && std::string(argv[1]) == "--time";
    if (timed) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: guess_list [--time] LOG CLUSTER_SIZE RECORD_SIZE [VOLUME_CLUSTERS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const uint64_t volume = argc > 4 ? strtoull(argv[4], nullptr, 0) : 1ull << 32;
    auto started = std::chrono::steady_clock::now();
    ntfs_log log(std::move(bytes), 512, uint32_t(atoi(argv[2])), uint32_t(atoi(argv[3])), volume);
    std::vector<ntfs_tree_node*> rebuilt, guessed;
    double guessing = 0;
    if (log.parse_restart_page() == 0) {
        log.get_all_lsns();
        log.get_offset_map();
        log.get_delete_file_infos();
        log.recover_by_construct_mft(rebuilt);
        auto guess_started = std::chrono::steady_clock::now();
        log.recover_by_guess(guessed);
        guessing = std::chrono::duration<double>(std::chrono::steady_clock::now() - guess_started).count();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (timed) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        uint64_t runs = 0;
        for (const ntfs_tree_node* n : guessed)
            runs += place_ntfs_runs(n->run_map).size();
        printf("%.4f s (guess %.4f s)\t%.1f MB peak\t%zu guessed\t%llu runs handed out\n", seconds, guessing,
               usage.ru_maxrss / 1024.0,
               guessed.size(), static_cast<unsigned long long>(runs));
    } else {
        for (const ntfs_tree_node* n : rebuilt)
            print_node("rebuilt", n);
        for (const ntfs_tree_node* n : guessed)
            print_node("guessed", n);
    }
    clear_ntfs_node_vector(rebuilt);
    clear_ntfs_node_vector(guessed);
    return 0;
}
