#include "api/name_parser.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/carved_delivery.h"
#include "found/found_file_table.h"
#include "volume/partion_records.h"
#include "recycle/recycle_bin.h"
#include "util/engine_util.h"
#include "volume/disk_io.h"

namespace {

constexpr uint64_t MAX_DOCUMENT = 32ull << 20;   // larger documents are not worth a program run
constexpr uint32_t MAX_ANSWER = 256;
constexpr uint32_t BUFFER_SECTORS = 512;

std::atomic<uint32_t> g_time_limit_ms{60000};

struct name_parser_item {
    uint64_t start = 0;
    uint64_t size = 0;
    std::wstring extension;
    uint32_t partition_index = 0;
};

struct name_parser_context {
    std::vector<found_file_record> finished;
    std::deque<name_parser_item> queue;
    std::mutex lock;
    std::wstring device_path;
    std::atomic<uint8_t> stop{0};
    uint32_t sector_size = 512;
    HANDLE work_event = nullptr;
    uint8_t thread_failed = 0;
    std::thread thread;

    ~name_parser_context()
    {
        if (work_event)
            CloseHandle(work_event);
    }
};

std::unique_ptr<name_parser_context> g_context;

// The program is only ever started from the folder of the running executable:
// the temporary folder that serves for work files is writable by anyone.
std::wstring program_folder()
{
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        DWORD len = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (len == 0)
            return {};
        if (len < path.size()) {
            std::wstring exe(path.data(), len);
            size_t slash = exe.rfind(L'\\');
            return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
}

void append_finished(name_parser_context* ctx, const name_parser_item& item, const std::wstring& parsed)
{
    partion_record partition;
    if (!copy_partion_record(item.partition_index, &partition))
        return;
    found_file_record record;
    record.size = item.size;
    record.extents.push_back({item.start, item.size});
    record.path = std::wstring(partition.info.name) + L"\\" + OTHER_FILES_FOLDER;
    record.name = parsed.empty() ? nameless_file_name(found_file_table_count(), item.extension)
                                 : parsed + item.extension;
    record.time = local_time_to_filetime(2020, 1, 1, 0, 0, 0, 0);
    record.state = CARVED;
    record.partition_index = item.partition_index;
    std::lock_guard<std::mutex> hold(ctx->lock);
    ctx->finished.push_back(std::move(record));
}

// Copies the document into the work file; true when every byte arrived.
bool copy_document(HANDLE device, HANDLE work, const name_parser_item& item, std::vector<uint8_t>& buffer,
                   uint32_t sector_size)
{
    uint64_t remaining = item.size;
    uint64_t to_read = (item.size + sector_size - 1) / sector_size * sector_size;
    uint64_t position = item.start;
    while (remaining != 0) {
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(position);
        const DWORD want = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), to_read));
        DWORD got = 0;
        if (!dio().SetFilePointerEx(device, pos, nullptr, FILE_BEGIN) ||
            !dio().ReadFile(device, buffer.data(), want, &got, nullptr)) {
            engine_log(L"parse file name  read data error,code:%u", GetLastError());
            return false;
        }
        if (got != want) {
            engine_log(L"parse file name  read data bytes not correct,bytes:%u", got);
            return false;
        }
        const DWORD put = static_cast<DWORD>(std::min<uint64_t>(got, remaining));
        DWORD written = 0;
        if (!WriteFile(work, buffer.data(), put, &written, nullptr) || written != put) {
            engine_log(L"parse file name  write data error2,code:%u", GetLastError());
            return false;
        }
        remaining -= put;
        to_read -= got;
        position += got;
    }
    return true;
}

// Makes the work file under a name of its own (the folder may be the
// temporary one, shared with other programs and processes), created new so
// that nothing placed there beforehand is overwritten or followed. Others
// may read it, but not write, replace or remove it while the handle is open.
HANDLE create_work_file(const std::wstring& folder, const std::wstring& extension, std::wstring* path)
{
    static std::atomic<uint32_t> made{0};
    const std::wstring stem = folder + L"\\filenameparserdump" + std::to_wstring(GetCurrentProcessId()) + L"_";
    for (int attempt = 0; attempt < 16; ++attempt) {
        *path = stem + std::to_wstring(made++) + extension;
        HANDLE work = CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (work != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return work;
    }
    return INVALID_HANDLE_VALUE;
}

std::wstring parse_name(HANDLE device, const name_parser_item& item, std::vector<uint8_t>& buffer,
                        uint32_t sector_size)
{
    if (device == INVALID_HANDLE_VALUE || item.size >= MAX_DOCUMENT)
        return {};
    partion_record scanned;
    std::wstring work_folder;
    const std::wstring program = program_folder();
    if (program.empty() || !copy_partion_record(item.partition_index, &scanned) ||
        get_work_folder(scanned, work_folder) != 0)
        return {};
    // Closed and deleted on every way out, memory that runs out included.
    struct work_file {
        HANDLE handle = INVALID_HANDLE_VALUE;
        std::wstring path;
        ~work_file()
        {
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
                DeleteFileW(path.c_str());
            }
        }
    } work;
    work.handle = create_work_file(work_folder, item.extension, &work.path);
    if (work.handle == INVALID_HANDLE_VALUE)
        return {};
    // The handle stays open while the program reads the copy, so that no
    // other process can change it in between.
    if (!copy_document(device, work.handle, item, buffer, sector_size))
        return {};
    return run_name_parser_program(program + L"\\Namesift.exe", work.path);
}

// The first document waiting, which stays in the queue until it is
// delivered: a naming that runs out of memory leaves it there for the
// nameless delivery.
bool first_queued(name_parser_context* ctx, name_parser_item& item)
{
    std::lock_guard<std::mutex> hold(ctx->lock);
    if (ctx->queue.empty())
        return false;
    item = ctx->queue.front();
    return true;
}

void drop_first_queued(name_parser_context* ctx)
{
    std::lock_guard<std::mutex> hold(ctx->lock);
    ctx->queue.pop_front();
}

// The device, opened with the first document to name (most passes carve
// none) and closed on every way out. Without it the documents are still
// delivered, under the nameless form: their pairs already keep other carves
// of the same data out.
struct parser_device {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool opened = false;
    ~parser_device()
    {
        if (handle != INVALID_HANDLE_VALUE)
            dio().CloseHandle(handle);
    }
    bool open(const std::wstring& path)
    {
        opened = true;
        handle = dio().CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            engine_log(L"create file for pariont:%ls error, code: %u", path.c_str(), GetLastError());
        return handle != INVALID_HANDLE_VALUE;
    }
};

// Delivers the queued documents until the stop, named when naming is on.
void serve_queue(name_parser_context* ctx, bool naming)
{
    parser_device device;
    device.opened = !naming;
    std::vector<uint8_t> buffer;
    auto deliver_queued = [&] {
        name_parser_item item;
        while (first_queued(ctx, item)) {
            if (!device.opened && device.open(ctx->device_path))
                buffer.resize(size_t(ctx->sector_size) * BUFFER_SECTORS);
            append_finished(ctx, item, parse_name(device.handle, item, buffer, ctx->sector_size));
            drop_first_queued(ctx);
        }
    };
    for (;;) {
        WaitForSingleObject(ctx->work_event, INFINITE);
        deliver_queued();
        if (ctx->stop)
            break;
    }
    deliver_queued();
}

void NameParserThreadProc(name_parser_context* ctx)
{
    engine_log(L"begin NameParserThreadProc");
    // Memory that runs out must not end the host process: the documents
    // still waiting, and those to come, are delivered nameless.
    try {
        serve_queue(ctx, true);
    } catch (const std::bad_alloc&) {
        engine_log(L"NameParserThreadProc out of memory, documents delivered without a name");
        try {
            SetEvent(ctx->work_event);
            serve_queue(ctx, false);
        } catch (const std::bad_alloc&) {
            engine_log(L"NameParserThreadProc out of memory, documents left undelivered");
        }
    }
}

// Reads the child's output until it closes it, keeping the first bytes; gives
// up at the deadline. False when the child had to be ended.
bool read_answer(HANDLE pipe, HANDLE process, std::string* answer)
{
    const ULONGLONG deadline = GetTickCount64() + g_time_limit_ms.load();
    char chunk[4096];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return true;   // every writer has closed its end
        if (available) {
            DWORD got = 0;
            if (!ReadFile(pipe, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr))
                return true;
            if (answer->size() < MAX_ANSWER)
                answer->append(chunk, std::min<size_t>(got, MAX_ANSWER - answer->size()));
            continue;
        }
        if (GetTickCount64() >= deadline) {
            TerminateProcess(process, 1);
            return false;
        }
        WaitForSingleObject(process, 10);
    }
}

}  // namespace

void set_name_parser_time_limit(uint32_t milliseconds) { g_time_limit_ms = milliseconds; }

std::wstring run_name_parser_program(const std::wstring& program, const std::wstring& document)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0))
        return {};
    // Only the child's end is inherited; the parent keeps none of it after the
    // start, so the end of the child's output is seen as the end of the pipe.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + program + L"\" \"" + document + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = nullptr;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &si, &pi);
    CloseHandle(write_end);
    if (!started) {
        engine_log(L"create process error,code:%u", GetLastError());
        CloseHandle(read_end);
        return {};
    }
    std::string answer;
    const bool ended = read_answer(read_end, pi.hProcess, &answer);
    WaitForSingleObject(pi.hProcess, ended ? 5000 : 1000);
    CloseHandle(read_end);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!ended || answer.empty()) {
        engine_log(L"ReadFile error,code:%u", GetLastError());
        return {};
    }
    if (answer.size() >= 4 && answer.compare(0, 4, "####") == 0) {
        engine_log(L"read name is invalid");
        return {};
    }
    int units = MultiByteToWideChar(CP_ACP, 0, answer.data(), int(answer.size()), nullptr, 0);
    std::wstring name(size_t(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_ACP, 0, answer.data(), int(answer.size()), name.data(), units);
    sanitize_parsed_name(name);
    return name;
}

void name_parser_create(const std::wstring& device_path, uint32_t sector_size)
{
    name_parser_destroy();
    auto ctx = std::make_unique<name_parser_context>();
    ctx->device_path = device_path;
    ctx->sector_size = sector_size ? sector_size : 512;
    ctx->work_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (ctx->work_event) {
        try {
            ctx->thread = std::thread(NameParserThreadProc, ctx.get());
        } catch (const std::system_error&) {
            ctx->thread_failed = 1;
        }
    } else {
        ctx->thread_failed = 1;
    }
    g_context = std::move(ctx);
}

void name_parser_enqueue(const carve_result& result)
{
    name_parser_context* ctx = g_context.get();
    if (!ctx)
        return;
    name_parser_item item{result.start, result.size, result.extension, result.partition_index};
    if (ctx->thread_failed) {
        append_finished(ctx, item, {});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(ctx->lock);
        ctx->queue.push_back(std::move(item));
    }
    SetEvent(ctx->work_event);
}

std::vector<found_file_record> name_parser_take_finished()
{
    name_parser_context* ctx = g_context.get();
    if (!ctx)
        return {};
    std::lock_guard<std::mutex> hold(ctx->lock);
    return std::move(ctx->finished);
}

void name_parser_stop()
{
    name_parser_context* ctx = g_context.get();
    if (!ctx || !ctx->thread.joinable())
        return;
    ctx->stop = 1;
    SetEvent(ctx->work_event);
    ctx->thread.join();
}

void name_parser_destroy()
{
    name_parser_stop();
    g_context.reset();
}
