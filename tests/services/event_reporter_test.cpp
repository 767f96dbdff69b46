/*
 * Tests the event reporter against a loopback HTTP server whose URL ReportEnv hands to the
 * reporter. Events go out one request each, in posting order, and the idle worker waits instead of
 * spinning. Stop waits for a send in flight and drops the rest of the queue, and concurrent
 * posters lose nothing. Events posted before Start are kept, those posted while stopped are not,
 * and Start and Stop may race with posters. The helpers that build event fields and JSON data
 * strings are checked by exact text.
 */
#include "common/event_reporter.h"

#include "services/loopback_server.h"
#include "services/report_env.h"

#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <thread>

namespace {

// The value of one member of cJSON's formatted print.
std::string member(const std::string& body, const std::string& name)
{
    // Matches cJSON's formatted layout, with a tab after the colon; the value runs to the next
    // quote, and a missing member gives "<absent>".
    std::string key = "\"" + name + "\":\t\"";
    size_t at = body.find(key);
    if (at == std::string::npos)
        return "<absent>";
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

uint64_t cpu_time(HANDLE thread)
{
    FILETIME created, ended, kernel, user;
    // Kernel plus user time, in 100 ns units.
    GetThreadTimes(thread, &created, &ended, &kernel, &user);
    auto value = [](FILETIME f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return value(kernel) + value(user);
}

}  // namespace

TEST(EventTime, NoLeadingZeros)
{
    SYSTEMTIME t{2021, 3, 0, 7, 9, 5, 3, 0};
    // No part of the date or time is zero-padded.
    EXPECT_EQ(FormatEventTime(t), "2021-3-7 9:5:3");
    UsageEvent e = MakeUsageEvent(Crash_Dump, "system", "succ", "Crash_Dump", t);
    EXPECT_EQ(e, (UsageEvent{{"class", "Crash_Dump"}, {"action", "system"}, {"result", "succ"},
                             {"data", "Crash_Dump"}, {"time_create", "2021-3-7 9:5:3"}, {"position", "1"}}));
    // Ids without a class name yield nullptr.
    for (int unused : {9, 10, 17, -1})
        EXPECT_EQ(UsageEventClassName(unused), nullptr) << unused;
    EXPECT_STREQ(UsageEventClassName(UnkonwDiskPartionType), "UnkonwDiskPartionType");
}

TEST(EventReporter, SendsInPostingOrderAndThenIdles)
{
    LoopbackServer server;
    ReportEnv env("reporter_order", server.url());
    CEventReporter reporter;
    ASSERT_TRUE(reporter.Start());
    reporter.ReportEvent(SystemInfo, "system", "succ", "WIN10 X64");
    // Class 17 has no name: the event is still sent, but its body lacks the class member.
    reporter.ReportEvent(17, "odd", "succ", "");
    reporter.ReportEvent(Launch, "launch", "succ", "");
    ASSERT_TRUE(server.wait_for(3, 30000));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(member(requests[0].body, "action"), "system");
    EXPECT_EQ(member(requests[0].body, "class"), "SystemInfo");
    EXPECT_EQ(member(requests[0].body, "data"), "WIN10 X64");
    EXPECT_EQ(member(requests[1].body, "action"), "odd");
    EXPECT_EQ(member(requests[1].body, "class"), "<absent>");
    EXPECT_EQ(member(requests[2].body, "action"), "launch");
    EXPECT_EQ(member(requests[2].body, "position"), "1");

    // With the queue drained the worker waits instead of spinning.
    uint64_t before = cpu_time(reporter.WorkerThread());
    Sleep(500);
    // 1,000,000 units of 100 ns is 100 ms, a fifth of the half second.
    EXPECT_LT(cpu_time(reporter.WorkerThread()) - before, 1000000u) << "100 ms of CPU in 500 ms";
    reporter.Stop();
}

TEST(EventReporter, StopWaitsForTheSendAndDropsTheRest)
{
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Each reply carries the release event, which holds the first send open until the test sets
    // it.
    LoopbackServer server([release](size_t, const HttpRequest&) {
        HttpReply reply;
        reply.release = release;
        return reply;
    });
    ReportEnv env("reporter_stop", server.url());
    CEventReporter reporter;
    ASSERT_TRUE(reporter.Start());
    for (const char* action : {"one", "two", "three"})
        reporter.ReportEvent(Launch, action, "succ", "");
    ASSERT_TRUE(server.wait_for(1, 30000));
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([&] {
        reporter.Stop();
        SetEvent(stopped);
    });
    // While that send is held, Stop must not return within 300 ms.
    EXPECT_EQ(WaitForSingleObject(stopped, 300), WAIT_TIMEOUT) << "Stop returned during a send";
    SetEvent(release);
    stopper.join();
    // Only the send in flight went out; Stop dropped the two queued events.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(member(server.requests()[0].body, "action"), "one");
    CloseHandle(release);
    CloseHandle(stopped);
}

TEST(EventReporter, ManyPostersEveryEventOnce)
{
    LoopbackServer server;
    ReportEnv env("reporter_many", server.url());
    CEventReporter reporter;
    ASSERT_TRUE(reporter.Start());
    std::vector<std::thread> posters;
    // 8 threads post 50 events each with unique "t-i" data, so 400 requests with 400 distinct
    // values show that every event was sent exactly once.
    for (int t = 0; t < 8; ++t)
        posters.emplace_back([&reporter, t] {
            for (int i = 0; i < 50; ++i)
                reporter.ReportEvent(Launch, "launch", "succ", std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(server.wait_for(400, 120000));
    reporter.Stop();
    std::set<std::string> data;
    for (const auto& r : server.requests())
        data.insert(member(r.body, "data"));
    EXPECT_EQ(server.requests().size(), 400u);
    EXPECT_EQ(data.size(), 400u);
}

TEST(EventReporter, EventsPostedBeforeTheStartAreSentFirst)
{
    LoopbackServer server;
    ReportEnv env("reporter_early", server.url());
    CEventReporter reporter;
    reporter.ReportEvent(SystemInfo, "early one", "succ", "");
    reporter.ReportEvent(SystemInfo, "early two", "succ", "");
    ASSERT_TRUE(reporter.Start());
    reporter.ReportEvent(Launch, "launch", "succ", "");
    ASSERT_TRUE(server.wait_for(3, 30000));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(member(requests[0].body, "action"), "early one");
    EXPECT_EQ(member(requests[1].body, "action"), "early two");
    EXPECT_EQ(member(requests[2].body, "action"), "launch");
    reporter.Stop();
    // Stopped: nothing is queued any more until the next start.
    reporter.ReportEvent(Launch, "dropped", "succ", "");
    ASSERT_TRUE(reporter.Start());
    reporter.ReportEvent(Launch, "again", "succ", "");
    ASSERT_TRUE(server.wait_for(4, 30000));
    reporter.Stop();
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(member(server.requests()[3].body, "action"), "again");
}

// Posters on other threads go on while the reporter stops and starts again:
// every post meets a valid lock and event, and the reporter still delivers.
TEST(EventReporter, PostsDuringStopAndStartAreSafe)
{
    LoopbackServer server;
    ReportEnv env("reporter_race", server.url());
    CEventReporter reporter;
    std::atomic<bool> done{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            while (!done)
                reporter.ReportEvent(Launch, "busy", "succ", "");
        });
    // 30 start and stop rounds while four threads keep posting.
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(reporter.Start());
        reporter.Stop();
    }
    done = true;
    for (auto& p : posters)
        p.join();
    ASSERT_TRUE(reporter.Start());
    reporter.ReportEvent(Launch, "last", "succ", "");
    bool arrived = false;
    // Busy events may be sent before "last", so each further request is awaited in turn until
    // "last" appears or a wait fails.
    for (size_t seen = 1; !arrived && server.wait_for(seen, 30000); ++seen)
        arrived = member(server.requests()[seen - 1].body, "action") == "last";
    EXPECT_TRUE(arrived);
    reporter.Stop();
}

TEST(EventData, PartitionObjectsAndLists)
{
    partion_info parts[2]{};
    wcscpy(parts[0].name, L"C:");
    // 512 << 30 bytes shows as 512.0GB, and 1610612736 as 1.5GB.
    parts[0].total_bytes = 512ULL << 30;
    parts[0].is_ssd = 1;
    parts[0].file_sys_type = FS_NTFS;
    wcscpy(parts[1].name, L"无盘符分区1:");
    parts[1].is_removable = 1;
    parts[1].total_bytes = 1610612736;  // 1.5 GiB
    parts[1].file_sys_type = FS_UNKNOWN;
    // A removable partition reports u_disk and a fixed one hard_disk; FS_NTFS maps to "0" and
    // FS_UNKNOWN to "-1".
    EXPECT_EQ(PartitionListData(parts, 2),
              "[{\n\t\t\"disk\":\t\"hard_disk\",\n\t\t\"is_ssd\":\t\"1\",\n\t\t\"file_sys\":\t\"0\",\n\t\t\"disk_name\":\t\"C:\","
              "\n\t\t\"size\":\t\"512.0GB\"\n\t}, {\n\t\t\"disk\":\t\"u_disk\",\n\t\t\"is_ssd\":\t\"0\",\n\t\t\"file_sys\":\t\"-1\","
              "\n\t\t\"disk_name\":\t\"\xE6\x97\xA0\xE7\x9B\x98\xE7\xAC\xA6\xE5\x88\x86\xE5\x8C\xBA" "1:\",\n\t\t\"size\":\t\"1.5GB\"\n\t}]");
    EXPECT_EQ(ChannelVersionData("web", "1.0"), "{\n\t\"channel\":\t\"web\",\n\t\"version\":\t\"1.0\"\n}");
    EXPECT_EQ(PreviewTypeData("jpg"), "[{\n\t\t\"ext_name\":\t\"jpg\",\n\t\t\"frequency\":\t\"1\"\n\t}]");
    EXPECT_EQ(SingleMemberData("scan_error_code", "23"), "{\n\t\"scan_error_code\":\t\"23\"\n}");
}
