/*
 * Checks how a LiveLog hands published lines to its followers. Each follower taken from Follow has
 * its own backlog, which Take empties in one batch together with a count of dropped lines. Follow
 * gives null when the log is full or closed.
 */
#include "console/LiveLog.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(LiveLogTest, EveryFollowerGetsEveryLine)
{
    LiveLog log;
    const auto first = log.Follow();
    const auto second = log.Follow();
    log.Publish("一");
    log.Publish("二");
    for (const auto* follower : {first.get(), second.get()}) {
        // Both lines were published on this thread already, so a zero wait is enough.
        const std::optional<LiveLog::Lines> lines = const_cast<LiveLog::Follower*>(follower)->Take(0ms);
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->Texts, (std::vector<std::string>{"一", "二"}));
        EXPECT_EQ(lines->Dropped, 0u);
    }
}

// A follower that does not keep up loses its oldest lines, and only it.
TEST(LiveLogTest, SlowFollowerKeepsOnlyTheNewestLines)
{
    LiveLog log;
    const auto slow = log.Follow();
    const auto quick = log.Follow();
    for (std::size_t i = 0; i < LiveLog::QueueLimit + 10; ++i) {
        log.Publish(std::to_string(i));
        // Taking at 0, 100, 200 and so on leaves at most 100 lines waiting for this follower.
        if (i % 100 == 0) {
            ASSERT_TRUE(quick->Take(0ms));
        }
    }
    const std::optional<LiveLog::Lines> lines = slow->Take(0ms);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->Texts.size(), LiveLog::QueueLimit);
    // Lines count from 0, so the ten dropped are 0 to 9 and "10" is the oldest left.
    EXPECT_EQ(lines->Dropped, 10u);
    EXPECT_EQ(lines->Texts.front(), "10");
    EXPECT_EQ(lines->Texts.back(), std::to_string(LiveLog::QueueLimit + 9));
    const std::optional<LiveLog::Lines> quickLines = quick->Take(0ms);
    ASSERT_TRUE(quickLines);
    EXPECT_EQ(quickLines->Dropped, 0u);
}

TEST(LiveLogTest, FollowersAreLimitedAndLeaveWhenGone)
{
    LiveLog log;
    std::vector<std::unique_ptr<LiveLog::Follower>> followers;
    for (std::size_t i = 0; i < LiveLog::MaxFollowers; ++i)
        followers.push_back(log.Follow());
    EXPECT_EQ(log.Follow(), nullptr);
    // Destroying the follower gives its place back, with no call to the log.
    followers.pop_back();
    EXPECT_EQ(log.Followers(), LiveLog::MaxFollowers - 1);
    EXPECT_NE(log.Follow(), nullptr);
}

TEST(LiveLogTest, CloseEndsEveryFollower)
{
    LiveLog log;
    const auto follower = log.Follow();
    log.Publish("line");
    log.Close();
    // The line published before Close is still untaken, yet Take gives nothing.
    EXPECT_FALSE(follower->Take(10s)) << "returns at once once closed";
    EXPECT_EQ(log.Follow(), nullptr);
}
