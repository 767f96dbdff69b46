// Lists the partition entries as a host program sees them through delver.dll:
// one line per entry, then the discovery status word.
#include <windows.h>

#include <cstdio>
#include <string>

#include "api/delver.h"

// Converts in two calls. The first returns the length including the terminator; the string is
// sized one less, and the second call writes its terminator into the string's own end slot. A
// failed measure gives an empty string.
static std::string utf8(const wchar_t* text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Prints the count, one line per entry with the BitLocker answer for its index, then the status
// word and the answer for the index just past the last entry (index 0 when the fetch failed).
int main()
{
    partion_info* entries = nullptr;
    const int count = fetch_all_partion_info(&entries);
    printf("count %d\n", count);
    for (int i = 0; i < count; ++i) {
        const partion_info& e = entries[i];
        printf("entry index=%u name=%s removable=%u total=%llu free=%llu ssd=%u fs=%d recycle=%u decrypted=%d\n", e.index,
               utf8(e.name).c_str(), e.is_removable, static_cast<unsigned long long>(e.total_bytes),
               static_cast<unsigned long long>(e.free_bytes), e.is_ssd, e.file_sys_type, e.has_recycle_folder,
               is_bitlocker_partion_decrypted(e.index));
    }
    printf("status %d\n", get_unknown_disk_partion_type());
    printf("past_end %d\n", is_bitlocker_partion_decrypted(unsigned(count < 0 ? 0 : count)));
    return 0;
}
