#include "api/carved_delivery.h"

#include <cwchar>
#include <string>

#include "found/found_file_table.h"
#include "api/name_parser.h"
#include "volume/partion_records.h"
#include "util/engine_util.h"


namespace {

bool is_system_drive_name(const wchar_t* name)
{
    return wcscmp(name, L"C:") == 0 || wcscmp(name, L"c:") == 0;
}

bool waits_for_name_parser(const std::wstring& extension)
{
    return extension == L".pptx" || extension == L".docx" || extension == L".xlsx";
}

} // namespace

// The id at its full 64-bit width, at least seven digits with leading zeros.
std::wstring nameless_file_name(uint64_t id, const std::wstring& extension)
{
    std::wstring digits = std::to_wstring(id);
    if (digits.size() < 7)
        digits.insert(0, 7 - digits.size(), L'0');
    return L"文件名丢失的恢复文件" + digits + extension;
}

namespace {

uint64_t g_carved_file_size = 0;

// end: the device offset that no carve may pass.
void deliver_carve(carve_result* result, std::wstring* decoder_name, const uint64_t* end_override)
{
    if (check_and_note_pair(result->start, result->size, PRIORITY_CARVED)) {
        engine_log(L"file type parse call back,repeat file, postfix:%s,pos:%I64u length: %I64u",
                   result->extension.c_str(), result->start, result->size);
        return;
    }
    partion_record partition;
    if (!copy_partion_record(result->partition_index, &partition))
        return;
    // A size taken from a damaged or streaming header may pass the partition's
    // end (or the carved file's); recovery would then copy far beyond the device.
    const uint64_t end = end_override ? *end_override : partition.end_byte();
    if (result->start >= end)
        return;
    uint64_t size = result->size;
    if (size > end - result->start)
        size = end - result->start;
    if (is_system_drive_name(partition.info.name) && size < 4096 && result->extension == L".png")
        return;
    if (waits_for_name_parser(result->extension) && decoder_name->empty()) {
        carve_result clamped = *result;
        clamped.size = size;
        name_parser_enqueue(clamped);
        return;
    }
    found_file_record record;
    record.size = size;
    record.extents.push_back({result->start, size});
    record.path = std::wstring(partition.info.name) + L"\\" + OTHER_FILES_FOLDER;
    record.name = decoder_name->empty() ? nameless_file_name(found_file_table_count(), result->extension)
                                        : *decoder_name + result->extension;
    record.time = local_time_to_filetime(2020, 1, 1, 0, 0, 0, 0);
    record.state = CARVED;
    record.partition_index = result->partition_index;
    report_step(record);
}

} // namespace

void on_carved_file(carve_result* result, std::wstring* decoder_name)
{
    deliver_carve(result, decoder_name, nullptr);
}

void set_carved_file_size(uint64_t size) { g_carved_file_size = size; }

void on_carved_file_in_file(carve_result* result, std::wstring* decoder_name)
{
    deliver_carve(result, decoder_name, &g_carved_file_size);
}

void deliver_parsed_files(const std::vector<found_file_record>& records)
{
    for (const auto& record : records)
        if (!report_step(record))
            return;   // the rest of the batch is dropped with it
}
