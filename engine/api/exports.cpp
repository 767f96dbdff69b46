#include "api/delver.h"
#include "api/scan_state.h"

// Placeholders until the scan and recovery threads land.
int start_scan_partion(unsigned int, scan_file_callback) { return -1; }
int start_scan_directory(const wchar_t*, scan_file_callback) { return -1; }
int start_scan_recycle(unsigned int*, unsigned int, scan_file_callback) { return -1; }
int pause_scan() { return -1; }
int resume_scan() { return -1; }
int stop_scan() { return -1; }
int get_scan_progress(uint32_t* progress)
{
    *progress = g_scan_progress.load();
    return *progress > 100 ? -1 : 0;
}
int start_recover_file(uint64_t, const wchar_t*) { return -1; }
int get_recover_progress(uint32_t* progress)
{
    *progress = g_recover_progress.load();
    return *progress > 100 ? -1 : 0;
}
uint32_t get_disk_read_error_code() { return g_read_problem.load(); }
uint64_t get_can_recover_file_count() { return 0; }
int get_file_name(uint64_t, wchar_t* buffer, unsigned int length)
{
    if (buffer && length)
        buffer[0] = 0;
    return 0;
}
int get_file_info(uint64_t, uint32_t*, uint32_t*) { return -1; }
int file_type_parse_test(std::wstring&, unsigned int) { return -1; }
void output_decoder_info() {}
int RecoverFileIDTest(uint64_t, std::wstring&, std::wstring&) { return -1; }
