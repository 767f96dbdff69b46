// libFuzzer target: the input is a whole $LogFile, analysed as the NTFS pass
// does (restart page, LSNs, offset map, deleted files, rebuild and guess).
// The first byte picks the volume's cluster and FILE record sizes.
#include <vector>

#include "ntfs/ntfs_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint32_t clusters[] = {512, 4096, 65536, 1024};
    const uint32_t cluster = clusters[data[0] & 3];
    const uint32_t record = (data[0] & 4) ? 4096 : 1024;
    ntfs_log log(std::vector<uint8_t>(data + 1, data + size), 512, cluster, record);
    if (log.parse_restart_page() < 0)
        return 0;
    log.get_all_lsns();
    log.get_offset_map();
    log.get_delete_file_infos();
    std::vector<ntfs_tree_node*> rebuilt, guessed;
    log.recover_by_construct_mft(rebuilt);
    log.recover_by_guess(guessed);
    clear_ntfs_node_vector(rebuilt);
    clear_ntfs_node_vector(guessed);
    return 0;
}
