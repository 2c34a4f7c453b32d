/*
 * Covers delivery of named notifications to observers, filtered by an optional sender. AddObserver
 * returns a token that owns the registration, so the observer stays until the token is reset,
 * assigned over or destroyed. Post calls the matching observers before it returns, on the posting
 * thread, which is why the tests can check a plain log or counter straight afterwards.
 */
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vyra {
namespace {

// Builds a notification to post; a null sender means that it names none.
Notification Named(std::string name, const void* sender = nullptr) {
    Notification notification;
    notification.name = std::move(name);
    notification.sender = sender;
    return notification;
}

TEST(NotificationCenterTest, DeliversByNameAndSenderInRegistrationOrder) {
    NotificationCenter center;
    // Two variables with equal values: senders are told apart by address, not by content.
    const int senderA = 0;
    const int senderB = 0;
    std::string log;
    // The token is kept in a variable although it isn't used again, because dropping it would
    // remove the observer at once.
    auto any = center.AddObserver("Changed", [&](const Notification&) { log += "any "; });
    auto onlyA = center.AddObserver(
        "Changed", [&](const Notification&) { log += "a "; }, &senderA);
    auto other = center.AddObserver("Other", [&](const Notification&) { log += "other "; });
    auto any2 = center.AddObserver("Changed", [&](const Notification&) { log += "any2 "; });

    struct Case {
        Notification notification;
        std::string want;
    };
    // An observer without a sender filter hears any sender, while onlyA needs exactly &senderA, so
    // a post without a sender passes it by. Names are compared with case, so "changed" reaches
    // nobody.
    const Case cases[] = {
        {Named("Changed"), "any any2 "},
        {Named("Changed", &senderA), "any a any2 "},
        {Named("Changed", &senderB), "any any2 "},
        {Named("Other", &senderA), "other "},
        {Named("changed"), ""},
        {Named(""), ""},
    };
    for (const auto& c : cases) {
        log.clear();
        center.Post(c.notification);
        EXPECT_EQ(log, c.want) << c.notification.name;
    }
}

TEST(NotificationCenterTest, TokensRemoveTheirObserverAndMoveOwnership) {
    NotificationCenter center;
    int calls = 0;
    ObserverToken token = center.AddObserver("N", [&](const Notification&) { ++calls; });
    center.Post(Named("N"));
    EXPECT_EQ(calls, 1);

    ObserverToken moved = std::move(token);
    // Had the move left the registration with both tokens, this would remove the observer and the
    // next post would not reach 2.
    token.Reset();  // the moved-from token owns nothing
    center.Post(Named("N"));
    EXPECT_EQ(calls, 2);

    {
        ObserverToken assigned;
        // Ownership passes on a second time, now by assignment, and the end of the block removes
        // the observer.
        assigned = std::move(moved);
    }  // destroyed here
    center.Post(Named("N"));
    EXPECT_EQ(calls, 2);

    ObserverToken reset = center.AddObserver("N", [&](const Notification&) { ++calls; });
    reset.Reset();
    reset.Reset();
    center.Post(Named("N"));
    EXPECT_EQ(calls, 2);
}

TEST(NotificationCenterTest, ChangesDuringDispatchApplyAtOnceForRemovalNextPostForAdding) {
    NotificationCenter center;
    std::string log;
    // Declared ahead of the observers because the first callback refers to second and added, and
    // the third to self.
    ObserverToken second;
    ObserverToken added;
    ObserverToken self;
    bool addedOnce = false;
    auto first = center.AddObserver("N", [&](const Notification&) {
        log += "1";
        second.Reset();  // removed before its turn: not called
        if (!addedOnce) {
            addedOnce = true;
            added = center.AddObserver("N", [&](const Notification&) { log += "+"; });
        }
    });
    second = center.AddObserver("N", [&](const Notification&) { log += "2"; });
    self = center.AddObserver("N", [&](const Notification&) {
        log += "s";
        // The entry goes away while its own callback is still on the stack, so the centre must
        // cope with losing it in mid-dispatch.
        self.Reset();  // removing itself while running
    });

    // The first callback logs 1, drops the second and adds "+", which has to wait; the third logs
    // s and leaves. The next post finds the first and "+", giving "1+".
    center.Post(Named("N"));
    EXPECT_EQ(log, "1s");
    log.clear();
    center.Post(Named("N"));
    EXPECT_EQ(log, "1+");
}

TEST(NotificationCenterTest, TokensMayOutliveTheCentre) {
    ObserverToken token;
    {
        NotificationCenter center;
        token = center.AddObserver("N", [](const Notification&) {});
    }
    token.Reset();  // nothing left to remove from; must not crash
}

TEST(NotificationCenterTest, ObserversComeAndGoOnOtherThreadsDuringPosts) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            // The token dies at the end of each pass, so each pass both adds and removes an
            // observer.
            auto token = center.AddObserver("N", [](const Notification&) {});
        }
    });
    int calls = 0;
    // Registered before the first post and kept throughout, so the churn must not cost it a single
    // one of the 2000 calls.
    auto steady = center.AddObserver("N", [&](const Notification&) { ++calls; });
    for (int i = 0; i < 2000; ++i) center.Post(Named("N"));
    stop.store(true);
    churn.join();
    EXPECT_EQ(calls, 2000);
}

TEST(NotificationTest, UserInfoReadsOnlyTheStoredType) {
    Notification notification = Named("N");
    notification.userInfo["count"] = int64_t{42};
    notification.userInfo["on"] = true;
    notification.userInfo["text"] = std::string("hello");

    EXPECT_EQ(notification.Int("count"), 42);
    EXPECT_EQ(notification.Bool("on"), true);
    EXPECT_EQ(notification.String("text"), "hello");
    // No conversion between stored types: true does not read as 1, and 42 does not read as true.
    EXPECT_EQ(notification.Int("on"), std::nullopt);
    EXPECT_EQ(notification.Bool("count"), std::nullopt);
    EXPECT_EQ(notification.String("count"), std::nullopt);
    EXPECT_EQ(notification.Int("missing"), std::nullopt);
}

TEST(NotificationCenterTest, DefaultIsOneCentre) {
    EXPECT_EQ(&NotificationCenter::Default(), &NotificationCenter::Default());
}

}  // namespace
}  // namespace vyra
