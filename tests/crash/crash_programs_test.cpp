// The dump catcher and the uploader run as the crash filter runs them, in a
// program folder whose path holds blanks, against a server of the test's own.
#include "common/config.h"
#include "common/dump_manager.h"
#include "common/machine_id.h"
#include "crash/core/crash_report.h"
#include "crash/process_util.h"
#include "services/loopback_server.h"
#include "support/start_process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <dbghelp.h>
#include <psapi.h>

#include <atomic>
#include <regex>

namespace {

// Keeps only the low byte of each wide character, so the result matches the text exactly only for
// ASCII; used for trace messages, file names and the registry id compared with the upload.
std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
// Widens each byte to one wide character on its own, the inverse of narrow for ASCII text such as
// the loopback server's URL.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A program folder with the crash programs and, when given, a report endpoint.
class ProgramFolder {
public:
    // Builds the folder under scratch_dir with " with blanks" appended, so every program path in
    // it holds spaces and each command line must quote it. Without the catcher only Faultsend.exe
    // and crash_host.exe are copied; with an empty endpoint no Config.ini is written at all.
    ProgramFolder(const std::string& name, const std::string& endpoint, bool with_catcher = true)
        : dir_(scratch_dir(name + " with blanks"))
    {
        if (with_catcher)
            copy_file(delivered(L"Grapnel.exe"), dir_ + L"\\Grapnel.exe");
        copy_file(delivered(L"Faultsend.exe"), dir_ + L"\\Faultsend.exe");
        copy_file(L"crash_host.exe", dir_ + L"\\crash_host.exe");
        if (!endpoint.empty())
            WritePrivateProfileStringW(L"Config", L"ReportEndpoint", wide(endpoint).c_str(),
                                       (dir_ + L"\\Config.ini").c_str());
    }
    const std::wstring& dir() const { return dir_; }
    std::wstring log() const { return dir_ + L"\\Log"; }
    // Lists file names, not full paths, of the .dmp files in the Log folder; a Log folder that
    // does not exist or holds no dump gives an empty list, which the tests read as no dump
    // written.
    std::vector<std::wstring> dumps() const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((log() + L"\\*.dmp").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(fd.cFileName);
        while (FindNextFileW(h, &fd));
        FindClose(h);
        return names;
    }
    // Quotes the full program path as argv[0] because the folder name holds blanks; the arguments
    // are appended as given, so callers quote any path inside them themselves.
    ProcessResult run(const wchar_t* program, const std::wstring& arguments) const
    {
        std::wstring path = dir_ + L"\\" + program;
        return run_process(path, L"\"" + path + L"\" " + arguments);
    }

private:
    std::wstring dir_;
};

// Only what the tests check from a dump: whether its header and stream directory could be read,
// the ids of its threads and the names of its modules.
struct Minidump {
    bool valid = false;
    std::vector<DWORD> thread_ids;
    std::vector<std::wstring> modules;
};

// Copies each structure out of the raw bytes at its recorded offset; at() checks offset plus size
// against the buffer before every read, so a cut-off file gives valid false (header or directory
// cut off) or shorter lists (stream contents cut off) instead of a read past the end.
Minidump parse_minidump(const std::string& bytes)
{
    Minidump dump;
    auto at = [&](size_t offset, size_t size) { return offset + size <= bytes.size(); };
    if (!at(0, sizeof(MINIDUMP_HEADER)))
        return dump;
    MINIDUMP_HEADER header;
    memcpy(&header, bytes.data(), sizeof header);
    if (header.Signature != 0x504D444Du /* "MDMP" */)
        return dump;
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY dir;
        // Directory entries follow one another: with StreamDirectoryRva 32 and 12-byte entries,
        // entry 2 starts at 32 + 2 * 12 = 56.
        size_t off = header.StreamDirectoryRva + i * sizeof dir;
        if (!at(off, sizeof dir))
            return dump;
        memcpy(&dir, bytes.data() + off, sizeof dir);
        // A thread list stream is a 4-byte count followed by that many MINIDUMP_THREAD records.
        if (dir.StreamType == ThreadListStream && at(dir.Location.Rva, 4)) {
            ULONG32 count;
            memcpy(&count, bytes.data() + dir.Location.Rva, 4);
            // Thread t spans Rva + 4 + t * size up to Rva + 4 + (t + 1) * size; the condition
            // checks that end lies in the buffer, so the loop stops at the first record cut off
            // even when the count claims more.
            for (ULONG32 t = 0; t < count && at(dir.Location.Rva + 4 + (t + 1) * sizeof(MINIDUMP_THREAD), 0); ++t) {
                MINIDUMP_THREAD thread;
                memcpy(&thread, bytes.data() + dir.Location.Rva + 4 + t * sizeof thread, sizeof thread);
                dump.thread_ids.push_back(thread.ThreadId);
            }
        }
        // The module list has the same layout, a 4-byte count then MINIDUMP_MODULE records, each
        // pointing at its name by RVA.
        if (dir.StreamType == ModuleListStream && at(dir.Location.Rva, 4)) {
            ULONG32 count;
            memcpy(&count, bytes.data() + dir.Location.Rva, 4);
            for (ULONG32 m = 0; m < count; ++m) {
                size_t module_off = dir.Location.Rva + 4 + m * sizeof(MINIDUMP_MODULE);
                if (!at(module_off, sizeof(MINIDUMP_MODULE)))
                    break;
                MINIDUMP_MODULE module;
                memcpy(&module, bytes.data() + module_off, sizeof module);
                // The name is a 4-byte length in bytes followed by UTF-16 text, so a length of 30
                // gives 15 wide characters; a module whose name lies outside the buffer is skipped
                // rather than ending the list.
                ULONG32 length;
                if (!at(module.ModuleNameRva, 4))
                    continue;
                memcpy(&length, bytes.data() + module.ModuleNameRva, 4);
                if (!at(module.ModuleNameRva + 4, length))
                    continue;
                std::wstring name(length / 2, L'\0');
                memcpy(name.data(), bytes.data() + module.ModuleNameRva + 4, length);
                dump.modules.push_back(name);
            }
        }
    }
    // Set once the whole directory was read, even when neither stream was found, so callers check
    // the lists as well.
    dump.valid = true;
    return dump;
}

// Matches the file name as a case-insensitive suffix, so a module recorded with its full path,
// such as C:\x\crash_host.exe, counts for crash_host.exe.
bool names_module(const Minidump& dump, const std::wstring& file_name)
{
    for (const std::wstring& m : dump.modules)
        if (m.size() >= file_name.size() && _wcsicmp(m.c_str() + m.size() - file_name.size(), file_name.c_str()) == 0)
            return true;
    return false;
}

// Returns the boundary only when there is exactly one Content-Type header and it starts with this
// exact prefix; every other case gives an empty string, which the length and body checks then
// reject.
std::string boundary_of(const HttpRequest& r)
{
    auto types = r.header_values("Content-Type");
    if (types.size() != 1)
        return "";
    const std::string prefix = "multipart/form-data; boundary=";
    return types[0].rfind(prefix, 0) == 0 ? types[0].substr(prefix.size()) : "";
}

// Finds the single request with this request line; none and more than one both give nullptr, so an
// event or upload sent twice fails the ASSERT_NE.
const HttpRequest* find_request(const std::vector<HttpRequest>& requests, const std::string& line)
{
    const HttpRequest* found = nullptr;
    for (const HttpRequest& r : requests)
        if (r.request_line() == line) {
            if (found)
                return nullptr;  // more than one
            found = &r;
        }
    return found;
}

// The two request lines a crash produces, the dump upload and the usage event; their query
// parameters come in different orders and are matched as whole strings.
const char kUploadLine[] = "POST /caller?c=site&a=reportlogfile HTTP/1.1";
const char kEventLine[] = "POST /caller?a=reportEvent&c=site HTTP/1.1";

}  // namespace

// No argument and two arguments are rejected alike: exit code 0, nothing on standard output but
// the expected message bytes, and no dump in the folder.
TEST(Grapnel, WrongArgumentCountWritesTheGbkMessageOnly)
{
    ProgramFolder folder("grapnel args", "");
    for (const wchar_t* args : {L"", L"123 more"}) {
        ProcessResult r = folder.run(L"Grapnel.exe", args);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.output, "\xB2\xCE\xCA\xFD\xB2\xBB\xB5\xC8\xD3\xDA" "2") << narrow(args);
    }
    EXPECT_TRUE(folder.dumps().empty());
}

TEST(Grapnel, EndedProcessGivesNoUpload)
{
    LoopbackServer server;
    ProgramFolder folder("grapnel ended", server.url());
    // 4294967295 is the largest DWORD, given as the id of a process that is no longer there; a
    // dump file may still be created but must be empty, and no request may reach the server within
    // a second.
    ProcessResult r = folder.run(L"Grapnel.exe", L"4294967295");
    EXPECT_EQ(r.exit_code, 0u);
    for (const std::wstring& name : folder.dumps())
        EXPECT_TRUE(read_file_bytes(folder.log() + L"\\" + name).empty()) << narrow(name);
    EXPECT_FALSE(server.wait_for(1, 1000));
}

TEST(Faultsend, MultipartBodyByteForByte)
{
    LoopbackServer server;
    ProgramFolder folder("faultsend body", "");
    // The dump holds NULs, CR LF, a line that looks like a boundary and a 0xFF byte, so any text
    // handling of the file shows as a body mismatch; the length 14 is given because the literal
    // has embedded NULs.
    std::string dump("MDMP\0\0\r\n--x\r\n\0\xff", 14);
    const std::wstring path = folder.dir() + L"\\dump file.dmp";
    ASSERT_TRUE(write_file_bytes(path, dump));
    // The expected body shows how these arguments are read: the later imei (ABC) replaces OLD, an
    // empty appver is still sent, the token stray without a colon is dropped, and the fields go
    // out in byte order of their names whatever their order here.
    std::wstring args = L"eventId:CrashReport imei:OLD imei:ABC appver: filePath:\"" + path +
                        L"\" stray appName:Dravik url:" + wide(server.url()) +
                        L"/caller?c=site&a=reportlogfile";
    ProcessResult r = folder.run(L"Faultsend.exe", args);
    EXPECT_EQ(r.exit_code, 0u);
    ASSERT_TRUE(server.wait_for(1, 30000));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& req = requests[0];
    EXPECT_EQ(req.request_line(), kUploadLine);
    EXPECT_EQ(req.header_values("User-Agent"), std::vector<std::string>{"Breakpad/1.0 (Windows)"});
    const std::string boundary = boundary_of(req);
    // The boundary must be 43 characters, the first 27 of them dashes; the rest is not checked.
    ASSERT_EQ(boundary.size(), 43u) << req.raw;
    EXPECT_EQ(boundary.substr(0, 27), std::string(27, '-'));
    EXPECT_EQ(req.body, BuildMultipartBody(boundary,
                                           {{"appName", "Dravik"}, {"appver", ""}, {"eventId", "CrashReport"}, {"imei", "ABC"}},
                                           "file", "dump file.dmp", dump))
        << "the file part carries the base name only";
}

TEST(Faultsend, ExitCodesAndNothingSentOnBadLines)
{
    // Every request is answered with HTTP 500, so the exit codes below cannot come from the
    // server's answer.
    LoopbackServer server([](size_t, const HttpRequest&) {
        HttpReply reply;
        reply.status = 500;
        return reply;
    });
    ProgramFolder folder("faultsend codes", "");
    const std::wstring path = folder.dir() + L"\\d.dmp";
    ASSERT_TRUE(write_file_bytes(path, "MDMP"));
    const std::wstring url = L"url:" + wide(server.url()) + L"/caller";
    const std::wstring fields = L"eventId:CrashReport imei:ABC appver:1 appName:Dravik ";
    const std::wstring file = L"filePath:\"" + path + L"\" ";
    // Expected codes: 1 when filePath is absent or empty, 2 when the file does not exist, 3
    // without a url, 0 for a url that is not HTTP, 4 for an unknown key, an unclosed quote, a
    // 5000-character value or a missing eventId.
    struct Case {
        std::wstring args;
        DWORD code;
    } cases[] = {
        {fields + url, 1},
        {fields + L"filePath: " + url, 1},
        {fields + L"filePath:\"" + folder.dir() + L"\\missing.dmp\" " + url, 2},
        {fields + file, 3},
        {fields + file + L"url:ftp://127.0.0.1/caller", 0},
        {fields + file + url + L" Header:x", 4},
        {fields + file + url + L" imei:\"unclosed", 4},
        {fields + file + url + L" imei:" + std::wstring(5000, L'x'), 4},
        {L"imei:ABC appver:1 appName:Dravik " + file + url, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folder.run(L"Faultsend.exe", c.args).exit_code, c.code) << narrow(c.args.substr(0, 200));
    // Checked before the one good run, so a request sent by any of the bad lines shows here.
    EXPECT_TRUE(server.requests().empty());

    EXPECT_EQ(folder.run(L"Faultsend.exe", fields + file + url).exit_code, 0u) << "an HTTP 500 still exits 0";
    // Exactly one request: the good line reaches the server once, with no second attempt after the
    // 500.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The dump goes into the request as it is read, so the uploader's memory
// stays far below the dump's size (whole, it would be held twice, and Wine's
// request copies it once more).
TEST(Faultsend, TheDumpIsStreamedNotHeldInMemory)
{
    // 1 << 20 shifted six more places: 64 MiB, 67108864 bytes.
    constexpr size_t kDumpBytes = size_t(64) << 20;
    // Manual-reset event set only after start_process has filled pi, so the server's handler,
    // which runs once the whole request has arrived, never reads pi.hProcess before it holds the
    // child's handle.
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PROCESS_INFORMATION pi{};
    std::atomic<SIZE_T> peak{0};
    LoopbackServer server([&](size_t, const HttpRequest&) {
        // The whole request has arrived; the uploader waits for the answer.
        WaitForSingleObject(started, INFINITE);
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        // Read while the uploader still waits for its answer, so the peak covers the whole time
        // the body was being sent.
        if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof counters))
            peak = counters.PeakWorkingSetSize;
        return HttpReply{};
    });
    ProgramFolder folder("faultsend stream", "");
    const std::wstring path = folder.dir() + L"\\big.dmp";
    {
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        std::string piece(1 << 20, '\0');
        // Writes the file in 1 MiB pieces, byte n holding n % 251; 251 does not divide 1 MiB, so a
        // piece sent twice, dropped or out of order breaks the pattern.
        for (size_t at = 0; at < kDumpBytes; at += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = char((at + i) % 251);
            DWORD written = 0;
            WriteFile(f, piece.data(), DWORD(piece.size()), &written, nullptr);
        }
        CloseHandle(f);
    }
    std::wstring program = folder.dir() + L"\\Faultsend.exe";
    // The same quoted command line ProgramFolder::run would build, but started directly so the
    // test keeps the process handle for the memory query.
    std::wstring line = L"\"" + program + L"\" eventId:CrashReport imei:ABC appver:1 filePath:\"" + path +
                        L"\" appName:Dravik url:" + wide(server.url()) + L"/caller?c=site&a=reportlogfile";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(start_process(program.c_str(), line, FALSE, 0, &si, &pi));
    SetEvent(started);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(started);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string boundary = boundary_of(requests[0]);
    const std::string head = MultipartHead(
        boundary, {{"appName", "Dravik"}, {"appver", "1"}, {"eventId", "CrashReport"}, {"imei", "ABC"}}, "file", "big.dmp");
    const std::string& body = requests[0].body;
    // The body must be exactly head, the 64 MiB file and the tail, with no byte added or lost.
    ASSERT_EQ(body.size(), head.size() + kDumpBytes + MultipartTail(boundary).size());
    EXPECT_EQ(body.compare(0, head.size(), head), 0);
    size_t wrong = 0;
    // Counts the mismatched bytes instead of asserting each one, so a bad body gives one failure
    // instead of millions.
    for (size_t i = 0; i < kDumpBytes; ++i)
        wrong += body[head.size() + i] != char(i % 251);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(body.substr(head.size() + kDumpBytes), MultipartTail(boundary));
    EXPECT_GT(peak.load(), 0u);
    // Holding the whole dump in memory even once would put the peak at 64 MiB or more.
    EXPECT_LT(peak.load(), kDumpBytes) << "the uploader's peak working set, in bytes";
}

// One crash mode: the argument for crash_host, the exit code the process must end with, and
// whether a version file is written beside it.
struct CrashCase {
    const char* mode;
    DWORD exit_code;
    bool version_file;
};

class CrashEndToEnd : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashEndToEnd, DumpOnDiskEventAndUploadReceived)
{
    const CrashCase c = GetParam();
    LoopbackServer server;
    ProgramFolder folder(std::string("crash ") + c.mode, server.url());
    // With this file the upload's appver is expected to be 2.0.1, its TORVDRAVIK_VERSION; without
    // it appver is sent empty.
    if (c.version_file) {
        ASSERT_TRUE(write_file_bytes(folder.dir() + L"\\torvdisk.config.h",
                                     "#define TORVDRAVIK_VERSION \"2.0.1\"\n#define TORVDRAVIK_CHANNEL \"web\"\n"));
    }
    ProcessResult r = folder.run(L"crash_host.exe", std::wstring(c.mode, c.mode + strlen(c.mode)));
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, c.exit_code) << std::hex << r.exit_code;

    // Exactly one dump, named by the regex: the date in brackets, the time as two-digit fields in
    // brackets, then _Dravik_.dmp.
    auto dumps = folder.dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(narrow(dumps[0]), std::regex(R"(\[\d{4}-\d{1,2}-\d{1,2}\]\[\d\d-\d\d-\d\d\]_Dravik_\.dmp)")))
        << narrow(dumps[0]);
    const std::string bytes = read_file_bytes(folder.log() + L"\\" + dumps[0]);
    Minidump dump = parse_minidump(bytes);
    ASSERT_TRUE(dump.valid);
    EXPECT_TRUE(names_module(dump, L"crash_host.exe"));
    // The id crash_host wrote before crashing; the dump must list that thread among its threads.
    const DWORD crashed_thread = std::stoul(read_file_bytes(folder.dir() + L"\\crash_thread.txt"));
    EXPECT_NE(std::find(dump.thread_ids.begin(), dump.thread_ids.end(), crashed_thread), dump.thread_ids.end());

    // Waits up to 60 s for two requests, the usage event and the upload, which are then found by
    // request line in either order.
    ASSERT_TRUE(server.wait_for(2, 60000));
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 2u);
    const HttpRequest* event = find_request(requests, kEventLine);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(event->body.find("\"class\":\t\"Crash_Dump\""), std::string::npos) << event->body;
    EXPECT_NE(event->body.find("\"data\":\t\"Crash_Dump\""), std::string::npos) << event->body;
    const HttpRequest* upload = find_request(requests, kUploadLine);
    ASSERT_NE(upload, nullptr);
    // The imei sent is the id stored under kUniqueIdKey in HKCU, so the test reads it from there
    // instead of fixing a value.
    const std::string imei = narrow(ReadHkcuString(HKEY_CURRENT_USER, kUniqueIdKey, L"UniqueId"));
    // The upload carries the dump file byte for byte under its on-disk name, with the same sorted
    // fields as Faultsend's own body test.
    EXPECT_EQ(upload->body,
              BuildMultipartBody(boundary_of(*upload),
                                 {{"appName", "Dravik"},
                                  {"appver", c.version_file ? "2.0.1" : ""},
                                  {"eventId", "CrashReport"},
                                  {"imei", imei}},
                                 "file", narrow(dumps[0]), bytes));
}

// An uncaught throw and abort both expect kUncaughtExceptionCode; the last argument names each
// instance after its mode, so a failure reads as .../av, .../so and so on.
INSTANTIATE_TEST_SUITE_P(Crashes, CrashEndToEnd,
                         ::testing::Values(CrashCase{"av", 0xC0000005, false}, CrashCase{"so", 0xC00000FD, true},
                                           CrashCase{"throw", kUncaughtExceptionCode, false},
                                           CrashCase{"abort", kUncaughtExceptionCode, false}),
                         [](const auto& info) { return std::string(info.param.mode); });

// Without Grapnel.exe in the folder no dump is written, and only the usage event has reached the
// server when the crashed process has ended.
TEST(CrashHandler, WithoutTheCatcherOnlyTheEvent)
{
    LoopbackServer server;
    ProgramFolder folder("crash no catcher", server.url(), false);
    ProcessResult r = folder.run(L"crash_host.exe", L"av");
    EXPECT_EQ(r.exit_code, 0xC0000005);
    EXPECT_TRUE(folder.dumps().empty());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request_line(), kEventLine);
}

// Without Config.ini no endpoint is known: the dump is still written, and the server, never named
// to the program, gets nothing.
TEST(CrashHandler, WithoutAnEndpointTheDumpStaysAndNothingIsSent)
{
    LoopbackServer server;
    ProgramFolder folder("crash no endpoint", "");
    ProcessResult r = folder.run(L"crash_host.exe", L"av");
    EXPECT_EQ(r.exit_code, 0xC0000005);
    EXPECT_EQ(folder.dumps().size(), 1u);
    EXPECT_TRUE(server.requests().empty());
}
