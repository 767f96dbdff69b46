#include "api/partition_scan.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "api/carved_delivery.h"
#include "api/directory_scan.h"
#include "api/name_parser.h"
#include "api/overlapped_io.h"
#include "api/read_ahead.h"
#include "volume/partion_records.h"
#include "found/scan_state.h"
#include "api/sector_survey.h"
#include "carving/file_type_parse.h"
#include "fat/fat_deep_scan.h"
#include "fat/fat_scan.h"
#include "ntfs/ntfs_deep_finder.h"
#include "util/engine_util.h"
#include "volume/boot_sector.h"
#include "volume/disk_io.h"

namespace {

std::atomic<uint64_t> g_unsurveyed_buffers{0};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads the first sector through the synchronous handle; false with *error
// and no bytes on a failed or short read.
bool read_first_sector(HANDLE device, const partion_record& record, std::vector<uint8_t>& sector, DWORD* error)
{
    sector.assign(record.sector_size < 512 ? 512 : record.sector_size, 0);
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(record.start_byte());
    DWORD got = 0;
    if (dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) &&
        dio().ReadFile(device, sector.data(), record.sector_size, &got, nullptr) && got == record.sector_size)
        return true;
    *error = GetLastError();
    sector.clear();
    return false;
}

bool is_encryption_error(DWORD error) { return error > 0x80000000u; }

// Closes the synchronous handle on every way out, an exception included,
// unless it was handed on to the deep pass.
struct device_guard {
    HANDLE handle;
    ~device_guard() { close_device(handle); }
    HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

// Runs the analyser of the partition's file system. The NTFS context is
// appended to known when given.
void run_metadata_pass(partion_record& record, const uint8_t* sector, found_file_callback callback, uint32_t share,
                       HANDLE device, std::vector<ntfs_scan_context>* known)
{
    switch (decide_file_system(sector)) {
    case file_system_kind::ntfs: {
        ntfs_scan_context context = make_ntfs_scan_context(record, sector);
        if (context.mft_record_size == 0) {
            engine_log(L"scan ntfs pariont:%s bad mft record size, no metadata pass", record.info.name);
            return;
        }
        engine_log(L"scan ntfs pariont:%s sectors per cluster:%u,mft begin cluster no:%I64u,mft rec size:%u",
                   record.info.name, context.sectors_per_cluster, context.mft_cluster, context.mft_record_size);
        scan_ntfs_partion(context, callback, &g_scan_flags, &g_scan_progress, device, share, 0);
        if (known)
            known->push_back(context);
        return;
    }
    case file_system_kind::fat:
        engine_log(L"scan fat pariont:%s", record.info.name);
        scan_fat_partion(&record, sector, callback, share, device);
        return;
    case file_system_kind::exfat:
        engine_log(L"scan exfat pariont:%s", record.info.name);
        scan_exfat_partion(&record, sector, callback, share, device);
        return;
    case file_system_kind::none:
        return;
    }
}

// The deep pass over one partition (from the second device handle on).
class deep_pass {
public:
    // first_sector: the partition's first sector, empty when it could not be read.
    deep_pass(const partion_record& record, found_file_callback callback, HANDLE sync, uint32_t base, bool full,
              uint32_t share, std::vector<ntfs_scan_context>& known, std::vector<uint8_t> first_sector)
        : record_(record), callback_(callback), sync_(sync), base_(base), full_(full), share_(share), known_(known),
          first_sector_(std::move(first_sector))
    {
        start_ = record.start_byte();
        end_ = record.end_byte();
        size_ = end_ > start_ ? end_ - start_ : 0;
    }
    ~deep_pass()
    {
        reader_.reset();   // no read may go on into the buffers or on a closed handle
        end_name_parser(false);
        close_device(sync_);
        io_.close();
    }
    // 0 or -1 like the scan entries; *final_progress as scan_file_for_partion.
    int run(uint32_t* final_progress);

private:
    bool recover_lost_device();
    bool complete_current(read_piece& piece, uint32_t& length, uint64_t position);
    void offer(const read_piece& piece, uint32_t length);
    void halt_reads();
    static uint64_t survey_read(void* pass, int buffer, const uint8_t* data, uint32_t length);
    void on_ntfs_found();
    void deliver_named_documents();
    uint32_t running_progress(uint64_t position) const;
    void end_name_parser(bool deliver);

    partion_record record_;
    found_file_callback callback_;
    HANDLE sync_;
    uint32_t base_;
    bool full_;
    uint32_t share_;
    std::vector<ntfs_scan_context>& known_;
    uint64_t start_ = 0, end_ = 0, size_ = 0;
    std::vector<uint8_t> first_sector_;

    overlapped_pair io_;
    read_buffers buffers_;
    std::unique_ptr<read_ahead> reader_;
    bool first_read_ = true;
    bool name_parser_live_ = false;
    std::unique_ptr<exfat_deep_scan> exfat_;
    std::unique_ptr<fat_deep_scan> fat_;
    std::unique_ptr<ntfs_deep_finder> ntfs_;
    file_type_parse_context carving_;
    std::unique_ptr<sector_survey> survey_;
};

int deep_pass::run(uint32_t* final_progress)
{
    *final_progress = PROGRESS_KEEP;
    DWORD error = 0;
    const int readers = read_ahead_readers();
    switch (io_.open(record_.device_path, &error, readers)) {
    case 1:
        engine_log(L"create asyn file for pariont:%s error, code: %u", record_.info.name, error);
        *final_progress = SCAN_ASYNC_OPEN_FAILED;
        return -1;
    case 2:
        engine_log(L"create event1 error,code:%u", error);
        *final_progress = SCAN_EVENT1_FAILED;
        return -1;
    case 3:
        engine_log(L"create event2 error,code:%u", error);
        *final_progress = SCAN_EVENT2_FAILED;
        return -1;
    }
    // Reads beyond the buffer the scan thread goes on with wait while a
    // pause or a stop is asked for, as they would if it started them itself.
    reader_ = std::make_unique<read_ahead>(
        io_, buffers_, [] { return (g_scan_flags.load() & (SCAN_FLAG_STOP | SCAN_FLAG_PAUSE)) != 0; }, readers);
    // The reader threads touch the buffers themselves, each before its first read.
    if (!buffers_.allocate(record_.sector_size, reader_->threaded() ? read_ahead_buffers() : 2,
                           !reader_->threaded())) {
        engine_log(L"deep scan read buffers not allocated");
        *final_progress = SCAN_OUT_OF_MEMORY;
        return -1;
    }
    exfat_ = std::make_unique<exfat_deep_scan>(&record_, callback_);
    fat_ = std::make_unique<fat_deep_scan>(&record_, callback_, first_sector_.empty() ? nullptr : first_sector_.data());
    // Read before the pass's own reads start, on the handle nothing else reads through yet.
    if (!first_sector_.empty())
        if (auto allocation = read_current_allocation(sync_, record_, first_sector_.data())) {
            fat_->set_current_allocation(allocation);
            exfat_->set_current_allocation(allocation);
        }
    ntfs_ = std::make_unique<ntfs_deep_finder>(record_);
    // With reader threads, each buffer read whole is surveyed from the end
    // of its read on, while the scan thread offers the buffers before it.
    if (const unsigned workers = deep_pass_workers()) {
        // One bank for each buffer, read ahead or not: a buffer is surveyed in its own.
        survey_ = std::make_unique<sector_survey>(workers, *fat_, *exfat_, unsigned(buffers_.count));
        if (reader_->threaded())
            reader_->set_after_read(survey_read, this);
    }
    carving_.callback = on_carved_file;
    carving_.position = start_;
    carving_.partition_index = record_.info.index;

    uint64_t position = start_;
    bool stopped = false;
    if (position < end_)
        reader_->begin(position, end_);
    name_parser_create(record_.device_path, record_.sector_size);
    name_parser_live_ = true;
    while (position < end_) {
        read_piece piece = reader_->next();
        uint32_t length = piece.length;
        if (!complete_current(piece, length, position)) {
            stopped = true;
            break;
        }
        if (scan_should_stop()) {
            engine_log(L"exit flag is set");
            break;
        }
        if (length == 0) {
            // The same range is read again; reads done after it may hold
            // what the device gave before it failed, and are read again too.
            halt_reads();
            reader_->begin(position, end_);
        } else {
            reader_->go_on();
            offer(piece, length);
            position += length;
        }
        deliver_named_documents();
        g_scan_progress.store(running_progress(position));
        if (length != 0)
            reader_->release();
    }
    // Entries still waiting for their files are judged once every sector has
    // been carved, before the pass ends; a stopped pass reports no more.
    if (position >= end_ && !scan_was_stopped()) {
        fat_->finish();
        exfat_->finish();
    }
    // A stop during a device loss ends without the named documents; any other end delivers them.
    end_name_parser(!stopped);
    clear_file_type_parse_decoders(&carving_);
    reader_.reset();
    if (survey_)
        survey_->cancel();   // none of the buffers read ahead is surveyed once they go
    io_.close();
    buffers_.release();
    if (!scan_was_stopped())
        *final_progress = base_ + (full_ ? 100 : share_);
    return 0;
}

// Waits with 213 until the host says to try again and the device opens, or stops.
bool deep_pass::recover_lost_device()
{
    close_device(sync_);
    io_.close_device_only();
    for (;;) {
        uint32_t noted = g_scan_progress.load();
        g_scan_progress.store(SCAN_DEVICE_LOST);
        wait_for_pause_event();
        g_scan_progress.store(noted);
        if (g_scan_flags.load() & SCAN_FLAG_STOP) {
            engine_log(L"exit flag is set");
            return false;
        }
        if (g_scan_flags.load() & SCAN_FLAG_PAUSE) {
            engine_log(first_read_ ? L"be paused5" : L"be paused7");
            wait_for_pause_event();
        }
        sync_ = open_device(record_.device_path, false);
        if (sync_ == INVALID_HANDLE_VALUE) {
            engine_log(L"while create file for pariont:%s error, code: %u", record_.info.name, GetLastError());
            continue;
        }
        if (!io_.reopen_device(record_.device_path)) {
            engine_log(L"while create asyn file for pariont:%s error, code: %u", record_.info.name, GetLastError());
            close_device(sync_);
            continue;
        }
        return true;
    }
}

// Checks the read just taken; afterwards its buffer holds `length` bytes to
// offer (unreadable parts as zeros), or length is 0 when the same range is to
// be read again. A read that could not start is handled here, once the buffer
// before it has been offered. False when the scan stopped while the device was lost.
bool deep_pass::complete_current(read_piece& piece, uint32_t& length, uint64_t position)
{
    while (piece.outcome.start_error != 0) {
        const DWORD start_error = piece.outcome.start_error;
        engine_log(first_read_ ? L"asyn read file error,code:%u" : L"asyn read file2 error,code:%u", start_error);
        g_read_problem.store(start_error);
        if (!is_device_loss_error(start_error)) {
            first_read_ = false;
            memset(piece.data, 0, length);   // that range is offered as zeros
            return true;
        }
        // Reads after it went to the lost device: none may run while its
        // handles are closed and opened again, and all are read again after it.
        halt_reads();
        if (!recover_lost_device())
            return false;
        reader_->begin(position, end_);
        piece = reader_->next();
    }
    first_read_ = false;
    const read_outcome& done = piece.outcome;
    if (done.completed) {
        // A short read must not shift the later sectors against their device offsets.
        if (done.transferred < length)
            memset(piece.data + done.transferred, 0, length - done.transferred);
        return true;
    }
    engine_log(full_ ? L"GetOverlappedResult error,code:%u,continu next read" : L"GetOverlappedResult error,code:%u,",
               done.error);
    if (done.error == 433) {   // ERROR_NO_SUCH_DEVICE: read the same range again
        length = 0;
        return true;
    }
    uint32_t got = read_sectors(sync_, piece.data, length, position, record_.sector_size);
    DWORD reread_error = GetLastError();
    g_read_problem.fetch_or(1u << (got % 32));
    if (got == 0 && is_device_loss_error(reread_error))
        length = 0;
    return true;
}

// Every sector, in order, to the exFAT and FAT detectors, the carving and the
// NTFS finder. With a survey, what each sector holds for them is found on
// worker threads while the scan thread offers the sectors surveyed before,
// and each detector skips the work it says is not needed.
void deep_pass::offer(const read_piece& piece, uint32_t length)
{
    const uint8_t* data = piece.data;
    const uint32_t sector = record_.sector_size;
    const uint32_t count = length / sector;
    const deep_detectors detectors{exfat_.get(), fat_.get(), &carving_, ntfs_.get(),
                                   [](void* pass) { static_cast<deep_pass*>(pass)->on_ntfs_found(); }, this};
    if (survey_) {
        if ((length == piece.length && survey_->take(piece.buffer, piece.outcome.ticket)) ||
            survey_->start(data, count, sector, awaited_markers(&carving_), piece.buffer)) {
            offer_surveyed(*survey_, detectors, data, count, sector);
            return;
        }
        g_unsurveyed_buffers.fetch_add(1);
    }
    for (uint32_t i = 0; i < count; ++i)
        offer_sector(detectors, data + uint64_t(i) * sector, sector, nullptr);
}

// No read runs when it returns, nor any survey of a buffer read before:
// the buffers may be read into again.
void deep_pass::halt_reads()
{
    reader_->halt();
    if (survey_)
        survey_->cancel();
}

// On a reader thread, with a buffer read whole: its survey is set going. The
// detectors' tests it calls read only what they were made with.
uint64_t deep_pass::survey_read(void* context, int buffer, const uint8_t* data, uint32_t length)
{
    auto* pass = static_cast<deep_pass*>(context);
    const uint32_t sector = pass->record_.sector_size;
    return pass->survey_->post(static_cast<unsigned>(buffer), data, length / sector, sector);
}

void deep_pass::on_ntfs_found()
{
    ntfs_scan_context entry;
    entry.partition = record_;
    entry.partition.first_sector = ntfs_->start() / record_.sector_size;
    entry.sectors_per_cluster = ntfs_->cluster_size() / record_.sector_size;
    entry.mft_cluster = ntfs_->mft_lcn();
    entry.mft_record_size = 1024;
    ntfs_->reset_find();
    if (is_known_ntfs_partion(known_, entry)) {
        engine_log(L"deep scan find old ntfs partion, sectors per cluster:%u, mft begin cluster no: %I64u, mft rec size:%u",
                   entry.sectors_per_cluster, entry.mft_cluster, entry.mft_record_size);
        return;
    }
    engine_log(L"deep scan find new ntfs partion, sectors per cluster:%u, mft begin cluster no: %I64u, mft rec size:%u",
               entry.sectors_per_cluster, entry.mft_cluster, entry.mft_record_size);
    rescan_found_ntfs_partion(entry.partition, entry.sectors_per_cluster, entry.mft_cluster, entry.mft_record_size,
                              callback_, sync_);
    known_.push_back(entry);
}

void deep_pass::deliver_named_documents()
{
    std::vector<found_file_record> named = name_parser_take_finished();
    if (!named.empty())
        deliver_parsed_files(named);
}

uint32_t deep_pass::running_progress(uint64_t position) const
{
    uint64_t done = position - start_;
    if (full_) {
        uint64_t points = size_ ? 70 * done / size_ : 0;
        return base_ + 30 + static_cast<uint32_t>(points < 69 ? points : 69);
    }
    uint64_t points = size_ ? uint64_t(share_) * done / size_ : 0;
    uint64_t cap = share_ ? share_ - 1 : 0;
    return base_ + static_cast<uint32_t>(points < cap ? points : cap);
}

void deep_pass::end_name_parser(bool deliver)
{
    if (!name_parser_live_)
        return;
    name_parser_stop();
    if (deliver)
        deliver_named_documents();
    name_parser_destroy();
    name_parser_live_ = false;
}

} // namespace

uint64_t deep_pass_unsurveyed_buffers() { return g_unsurveyed_buffers.load(); }

file_system_kind decide_file_system(const uint8_t* s)
{
    if (is_ntfs_boot_sector(s))
        return file_system_kind::ntfs;
    if (is_fat_boot_sector(s))
        return file_system_kind::fat;
    if (is_exfat_boot_sector(s))
        return file_system_kind::exfat;
    return file_system_kind::none;
}

uint32_t ntfs_record_size_from_boot(const uint8_t* s)
{
    int8_t c = static_cast<int8_t>(s[64]);
    uint64_t size;
    if (c > 0)
        size = uint64_t(c) * le16(s + 11) * s[13];
    else if (c >= -16)
        size = uint64_t(1) << -c;
    else
        return 0;
    bool power_of_two = size != 0 && (size & (size - 1)) == 0;
    return power_of_two && size >= 256 && size <= 65536 ? static_cast<uint32_t>(size) : 0;
}

ntfs_scan_context make_ntfs_scan_context(const partion_record& record, const uint8_t* s)
{
    ntfs_scan_context context;
    context.partition = record;
    context.sectors_per_cluster = s[13];
    context.mft_cluster = le64(s + 48);
    context.mftmirr_cluster = le64(s + 56);
    context.mft_record_size = ntfs_record_size_from_boot(s);
    return context;
}

bool is_known_ntfs_partion(const std::vector<ntfs_scan_context>& list, const ntfs_scan_context& context)
{
    for (const auto& e : list)
        if (e.mft_record_size == context.mft_record_size && e.mft_cluster == context.mft_cluster &&
            e.sectors_per_cluster == context.sectors_per_cluster &&
            e.partition.first_sector == context.partition.first_sector)
            return true;
    return false;
}

int scan_file_for_partion(uint32_t index, found_file_callback callback, uint32_t* final_progress)
{
    *final_progress = PROGRESS_KEEP;
    const uint32_t base = g_scan_progress.load();
    partion_record record;
    if (!copy_partion_record(index, &record)) {
        engine_log(L"get pariton info error,exit scan");
        *final_progress = SCAN_NO_PARTITION_RECORD;
        return -1;
    }
    engine_log(L"begin scan partion:%s", record.info.name);
    device_guard sync{open_device(record.device_path, false)};
    if (sync.handle == INVALID_HANDLE_VALUE) {
        engine_log(L"create file for pariont:%s error, code: %u", record.info.name, GetLastError());
        *final_progress = SCAN_DEVICE_OPEN_FAILED;
        return -1;
    }
    std::vector<ntfs_scan_context> known;
    std::vector<uint8_t> sector;
    DWORD error = 0;
    if (read_first_sector(sync.handle, record, sector, &error)) {
        run_metadata_pass(record, sector.data(), callback, 30, sync.handle, &known);
    } else if (is_encryption_error(error)) {
        engine_log(L"read data for pariont:%s error, code: %u,not continue", record.info.name, error);
        *final_progress = SCAN_ENCRYPTED;
        return -1;
    } else {
        engine_log(error == ERROR_CRC ? L"read data for pariont:%s error, code: %u,crc error continue"
                                      : L"read data for pariont:%s error, code: %u,continue",
                   record.info.name, error);
    }
    g_scan_progress.store(base + 30);
    if (scan_should_stop()) {
        engine_log(L"stop flag has set,exit scan");
        return 0;
    }
    deep_pass pass(record, callback, sync.release(), base, true, 0, known, std::move(sector));
    return pass.run(final_progress);
}

// The single passes run inside the recycle-bin scan, which publishes base +
// share (99 for a sum of 100) after each of them. They publish neither an end
// value nor an error code themselves: a host that read 100 or an error code
// while the scan goes on would stop polling, or start anew and be refused.
int scan_file_for_partion_simple(const partion_record& source, uint32_t share)
{
    partion_record record = source;
    engine_log(L"begin simple scan partion:%s", record.info.name);
    device_guard sync{open_device(record.device_path, false)};
    if (sync.handle == INVALID_HANDLE_VALUE) {
        engine_log(L"create file for pariont:%s error, code: %u", record.info.name, GetLastError());
        return -1;
    }
    std::vector<uint8_t> sector;
    DWORD error = 0;
    if (!read_first_sector(sync.handle, record, sector, &error)) {
        engine_log(L"read data for pariont:%s error, code: %u", record.info.name, error);
        return -1;
    }
    run_metadata_pass(record, sector.data(), on_recycle_scan_file, share, sync.handle, nullptr);
    return 0;
}

int scan_file_for_partion_deep(const partion_record& record, uint32_t share)
{
    const uint32_t base = g_scan_progress.load();
    engine_log(L"begin deep scan partion:%s", record.info.name);
    device_guard sync{open_device(record.device_path, false)};
    if (sync.handle == INVALID_HANDLE_VALUE) {
        engine_log(L"create file for pariont:%s error, code: %u", record.info.name, GetLastError());
        return -1;
    }
    std::vector<ntfs_scan_context> known;
    std::vector<uint8_t> sector;
    DWORD error = 0;
    if (read_first_sector(sync.handle, record, sector, &error)) {
        if (is_ntfs_boot_sector(sector.data()))
            known.push_back(make_ntfs_scan_context(record, sector.data()));
    } else if (is_encryption_error(error)) {
        engine_log(L"read data for pariont:%s error, is encrypted, code: %u,exit", record.info.name, error);
        return -1;
    } else {
        engine_log(error == ERROR_CRC ? L"read data for pariont:%s error, code: %u, crc error,continue"
                                      : L"read data for pariont:%s error, code: %u,continue",
                   record.info.name, error);
    }
    deep_pass pass(record, on_recycle_scan_file, sync.release(), base, false, share, known, std::move(sector));
    uint32_t end_value = PROGRESS_KEEP;
    return pass.run(&end_value);
}
