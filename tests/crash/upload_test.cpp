// The uploader's request in this process, against servers that answer
// slowly or not at all.
#include "crash/faultsend/upload.h"
#include "crash/process_util.h"
#include "services/loopback_server.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

// However the server holds its answer back (nothing at all, endless header
// lines or an endless body, each a byte at a time), the response read ends
// at its deadline.
TEST(FaultsendUpload, TheWholeResponseReadEndsAtItsDeadline)
{
    const std::wstring dump = scratch_dir("upload deadline") + L"\\d.dmp";
    ASSERT_TRUE(write_file_bytes(dump, "MDMP"));
    struct Case {
        const char* what;
        HttpReply::Kind kind;
    } cases[] = {
        {"no answer", HttpReply::HoldUntilStopped},
        {"trickled headers", HttpReply::TrickleHeaders},
        {"trickled body", HttpReply::TrickleBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = std::make_unique<LoopbackServer>([&](size_t, const HttpRequest&) {
            HttpReply reply;
            reply.kind = c.kind;
            return reply;
        });
        const std::wstring url = std::wstring(L"http://127.0.0.1:") + std::to_wstring(server->port()) + L"/caller";
        HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> accepted{true};
        std::thread upload([&] {
            accepted = UploadReport(url, {{"eventId", "CrashReport"}}, L"file", dump, 2000);
            SetEvent(returned);
        });
        EXPECT_EQ(WaitForSingleObject(returned, 20000), WAIT_OBJECT_0) << "still reading long after the deadline";
        EXPECT_EQ(server->requests().size(), 1u);
        server.reset();  // ends whatever the server still holds open
        upload.join();
        CloseHandle(returned);
        EXPECT_FALSE(accepted);
    }
}
