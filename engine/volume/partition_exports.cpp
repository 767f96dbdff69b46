#include "api/delver.h"

// Placeholder until disk and partition discovery lands.
int fetch_all_partion_info(partion_info** partitions) { return -1; }
int get_unknown_disk_partion_type() { return 0; }
int get_unknown_file_sys_data(unsigned char*) { return 0; }
int is_bitlocker_partion_decrypted(unsigned int) { return -1; }
