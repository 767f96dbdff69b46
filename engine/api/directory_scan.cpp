/*
 * Filters found-file records for directory and recycle-bin scans and runs the threads of those
 * scans. The directory thread takes the first partition whose name is a prefix of g_scan_folder
 * and scans it with on_directory_scan_file. The recycle thread scans the chosen partitions in four
 * rounds, quick then deep, each round over the non-SSD list before the SSD list. Each callback
 * either keeps a record, sending it through the duplicate filter and the small-UI-file check to
 * report_step, or only notes it with note_present_pair.
 */
#include "api/directory_scan.h"

#include <windows.h>

#include <cwchar>
#include <initializer_list>

#include "api/carved_delivery.h"
#include "api/engine_threads.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "api/partition_scan.h"
#include "found/scan_state.h"
#include "util/engine_util.h"

namespace {

bool contains_any(const std::wstring& text, std::initializer_list<const wchar_t*> parts)
{
    for (const wchar_t* part : parts)
        if (text.find(part) != std::wstring::npos)
            return true;
    return false;
}

bool contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Recycle-bin items the user would recognise: folders, restored names, and
// "$R" data files with an extension that are not temporary.
bool is_kept_recycle_item(const found_file_record& record)
{
    if (!record.in_recycle_bin)
        return false;
    // Any folder, and any recycle item whose name lacks "$R", is kept outright.
    if (record.folder || !contains(record.name, L"$R"))
        return true;
    // "$R" items need a dot and no ".tmp" anywhere in the name: "$RAB12.docx" is kept, while
    // "$RAB12" and "$RAB12.tmp" are not.
    return contains(record.name, L".") && !contains(record.name, L".tmp");
}

bool is_under_folder(const found_file_record& record, const std::wstring& folder)
{
    // The prefix is compared by characters with ASCII case ignored and no separator test, so a
    // folder "C:\Doc" also matches paths under "C:\Docs".
    return record.path.size() >= folder.size() && equals_ascii_nocase(record.path.substr(0, folder.size()), folder);
}

bool is_kept_orphan(const found_file_record& record)
{
    return contains(record.path, OTHER_FILES_FOLDER) && !is_system_file_name(record);
}

// Steps shared by the two filters once a record is to be kept.
void filter_and_report(const found_file_record& record, int priority)
{
    if (!passes_duplicate_filter(record, priority))
        return;
    // A record that passed the duplicate filter is still withheld when it is a small UI file.
    if (!is_small_ui_file(record))
        report_step(record);
}

} // namespace

bool is_system_file_name(const found_file_record& record)
{
    // Case-sensitive substring tests, so a match anywhere in the path or name flags the record,
    // e.g. any path containing "x86".
    return contains_any(record.path, {L"amd64", L"x86", L"wow64", L"_microsoft"}) ||
           contains_any(record.name,
                        {L"microsoft-", L"_microsoft", L".dll", L".exe", L".mui", L"amd64", L"wow64", L"f_00"});
}

bool is_small_ui_file(const found_file_record& record)
{
    return record.size < 512 &&
           contains_any(record.name, {L".png", L".xml", L".xaml", L".html", L".js", L".css", L".man"});
}

void on_directory_scan_file(found_file_record* record, int priority)
{
    // Records refused here are neither reported nor noted.
    if (!accept_found_record(record))
        return;
    if (is_kept_recycle_item(*record) || is_under_folder(*record, g_scan_folder) || is_kept_orphan(*record)) {
        filter_and_report(*record, priority);
        return;
    }
    // Records outside the kept groups are not reported but are still passed to note_present_pair
    // with the same priority.
    note_present_pair(*record, priority);
}

void on_recycle_scan_file(found_file_record* record, int priority)
{
    if (!accept_found_record(record))
        return;
    // Unlike the directory scan, no folder test applies here.
    if (is_kept_recycle_item(*record) || is_kept_orphan(*record)) {
        filter_and_report(*record, priority);
        return;
    }
    note_present_pair(*record, priority);
}

unsigned long __stdcall ScanDirectoryThreadProc(void*)
{
    const std::wstring& folder = g_scan_folder;
    // A folder on no partition (also a lower-case drive letter) must still end
    // the host's polling: it gets the code of a missing partition record.
    uint32_t final_progress = SCAN_NO_PARTITION_RECORD;
    int result = -1;
    partion_record record;
    // Partitions are tried in record order, and the first whose name is a prefix of the folder is
    // scanned; the loop then stops.
    for (uint32_t i = 0; copy_partion_record(i, &record); ++i) {
        size_t length = wcsnlen(record.info.name, 256);
        // An empty name is skipped so it cannot match every folder; the comparison is
        // case-sensitive.
        if (length == 0 || length > folder.size() || folder.compare(0, length, record.info.name, length) != 0)
            continue;
        engine_log(L"scan pariotn:%s for dir:%s", record.info.name, folder.c_str());
        result = run_scan_body([&] { return scan_file_for_partion(i, on_directory_scan_file, &final_progress); },
                               &final_progress);
        break;
    }
    // Logged only when no partition matched and nothing replaced the preset code.
    if (result == -1 && final_progress == SCAN_NO_PARTITION_RECORD)
        engine_log(L"not find partion for dir:%s", folder.c_str());
    end_scan_thread(final_progress);
    return static_cast<unsigned long>(result);
}

namespace {

// Sector bounds are inclusive: sectors 0 to 999 at 512 bytes give 512000 bytes.
uint64_t partition_bytes(const partion_record& r) { return (r.last_sector - r.first_sector + 1) * r.sector_size; }

// Base + share, but never 100 before the end.
void add_share(uint32_t base, uint32_t share)
{
    // A base of 70 with a share of 30 stores 99, not 100.
    g_scan_progress.store(base + share == 100 ? 99 : base + share);
}

// One kind of pass over one list; false when the stop bit ended it.
template <typename Pass>
bool run_recycle_passes(const std::vector<partion_record>& list, uint32_t points, uint64_t total, Pass pass,
                        const wchar_t* pause_label)
{
    for (const auto& record : list) {
        // The share follows the partition's part of the total bytes: 30 points at 40 % gives 12.
        // Integer division rounds down, so the shares may sum below the points.
        uint32_t share = total ? static_cast<uint32_t>(uint64_t(points) * partition_bytes(record) / total) : 0;
        // Read before the pass, so progress stored during the pass is replaced by base plus share
        // afterwards.
        uint32_t base = g_scan_progress.load();
        engine_log(L"recycle scan for pariton:%s, size:%I64u, progress add:%u", record.info.name,
                   partition_bytes(record), share);
        // A failing partition is logged and the loop moves on to the next one.
        if (pass(record, share) == -1)
            engine_log(L"recycle scan for pariton:%s error,continue next partion", record.info.name);
        if (g_scan_flags.load() & SCAN_FLAG_STOP)
            return false;
        if (g_scan_flags.load() & SCAN_FLAG_PAUSE) {
            engine_log(pause_label);
            wait_for_pause_event();
        }
        add_share(base, share);
    }
    return true;
}

} // namespace

unsigned long __stdcall ScanRecycleThreadProc(void*)
{
    engine_log(L"recycle scan, partion size:%u", static_cast<uint32_t>(g_recycle_indexes.size()));
    std::vector<partion_record> lists[2];   // non-SSD first, then SSD
    uint64_t total = 0;
    for (uint32_t index : g_recycle_indexes) {
        partion_record record;
        if (!copy_partion_record(index, &record))
            continue;
        total += partition_bytes(record);
        lists[record.info.is_ssd ? 1 : 0].push_back(record);
    }
    engine_log(L"recycle scan, sum size:%I64u", total);
    struct step {
        int list;
        bool deep;
        const wchar_t* pause_label;
    };
    // Quick passes weigh 30 points and deep passes 70, spread over all partitions; each kind runs
    // over non-SSD partitions before SSD ones.
    const step steps[] = {{0, false, L"be paused8"}, {1, false, L"be paused10"},
                          {0, true, L"be paused12"}, {1, true, L"be paused14"}};
    uint32_t final_progress = PROGRESS_KEEP;
    run_scan_body(
        [&] {
            for (const step& s : steps) {
                bool finished = s.deep ? run_recycle_passes(lists[s.list], 70, total, scan_file_for_partion_deep,
                                                            s.pause_label)
                                       : run_recycle_passes(lists[s.list], 30, total, scan_file_for_partion_simple,
                                                            s.pause_label);
                // A stop ends every remaining step, not only the current one.
                if (!finished || scan_should_stop()) {
                    engine_log(L"exit flag is set");
                    break;
                }
            }
            // 100 is reported only when the scan ran without being stopped.
            if (!scan_was_stopped())
                final_progress = 100;
            return 0;
        },
        &final_progress);
    end_scan_thread(final_progress);
    return 0;
}
