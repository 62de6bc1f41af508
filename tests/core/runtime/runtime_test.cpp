/*
 * Checks the primitives that threads here use to hand over values and wake-ups: a channel with
 * many senders, a one-value channel, a stored notification and a task pool. The tests start a
 * thread that sends, notifies or requests a stop, then look at the status the waiting side gets
 * back. Threads are std::jthread, so leaving a scope joins them, even after a failed ASSERT. Time
 * limits are far apart, so a slow machine does not fail a test while a missed wake-up does.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/pool.hpp"

using namespace tavrin::runtime;
using namespace std::chrono_literals;

TEST(Channel, ClosesWhenLastSenderGoesAfterDraining)
{
    auto [tx, rx] = channel<int>();
    {
        // The copy is moved into the producer, and the end of this block joins that thread. All
        // 100 values are therefore queued before the first receive.
        auto tx2 = tx;
        std::jthread producer([tx2 = std::move(tx2)] {
            for (int i = 0; i < 100; ++i)
                tx2.send(i);
        });
    }
    // Drops the last sender. Without it the loop below would wait forever after the hundredth
    // value instead of seeing the channel closed.
    tx.reset();
    int sum = 0, n = 0;
    while (auto v = rx.recv()) {
        sum += *v;
        ++n;
    }
    EXPECT_EQ(n, 100);
    EXPECT_EQ(sum, 4950);
    int out;
    EXPECT_EQ(rx.try_recv(out), RecvStatus::closed);
}

TEST(Channel, BurstsAndSingleSendsFromManyThreadsArriveInOrderWithoutALostWakeUp)
{
    // The receiver sleeps often (producers pause), and a wake-up is only sent to a
    // sleeping receiver: a lost one would leave a value unread until the bound below.
    constexpr int producers = 4, rounds = 300;
    auto [tx, rx] = channel<std::pair<int, int>>();
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([p, tx] {
                int next = 0;
                for (int r = 0; r < rounds; ++r) {
                    if (r % 3 == 0) {
                        std::vector<std::pair<int, int>> burst;
                        for (int k = 0; k < 5; ++k)
                            burst.emplace_back(p, next++);
                        // The burst is passed by reference and comes back empty, its values having
                        // been taken.
                        tx.send_all(burst);
                        EXPECT_TRUE(burst.empty());
                    } else {
                        tx.send({p, next++});
                    }
                    if (r % 50 == 0)
                        std::this_thread::sleep_for(1ms);
                }
            });
        // From here the threads' own copies keep the channel open, so closed can arrive only after
        // the producers have finished.
        tx.reset();
        std::vector<int> seen(producers, 0);
        std::pair<int, int> v;
        for (;;) {
            auto status = rx.recv_for(v, 5s);
            ASSERT_NE(status, RecvStatus::timed_out) << "a value was sent but the receiver was not woken";
            if (status == RecvStatus::closed)
                break;
            // seen[p] is the number expected next from producer p. Values of different producers
            // may interleave, but a gap, repeat or swap within one fails here.
            EXPECT_EQ(v.second, seen[v.first]) << "values of one sender arrive in their order";
            seen[v.first] = v.second + 1;
        }
        // Of 300 rounds, 100 send a burst of five and 200 a single value: 500 + 200 = 700 for each
        // producer.
        for (int p = 0; p < producers; ++p)
            EXPECT_EQ(seen[p], rounds / 3 * 5 + (rounds - rounds / 3));
    }

    // One value to a receiver asleep, with the sender still there: it wakes for it.
    for (bool burst : {false, true}) {
        auto [tx1, rx1] = channel<int>();
        // The sender is captured by reference, so tx1 outlives the thread and the receive cannot
        // end because the channel closed.
        std::jthread late_sender([&tx1, burst] {
            std::this_thread::sleep_for(50ms);
            std::vector<int> one{7};
            burst ? tx1.send_all(one) : tx1.send(7);
        });
        int got = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rx1.recv_for(got, 600s), RecvStatus::value);
        EXPECT_EQ(got, 7);
        // A receiver that found the value only when its 600 s ran out would still report a value;
        // this bound catches that.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }

    // A burst to a receiver that is gone is dropped whole.
    auto [tx2, rx2] = channel<int>();
    rx2.close();
    std::vector<int> late{1, 2};
    EXPECT_FALSE(tx2.send_all(late));
}

TEST(Channel, SendFailsOnceReceiverIsGone)
{
    auto [tx, rx] = channel<std::string>();
    EXPECT_TRUE(tx.send("a"));
    rx.close();
    EXPECT_FALSE(tx.send("b"));
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, BlockedReceiveWakesPromptlyOnStop)
{
    // The allowance is far above any scheduling delay and far below the deadline: only a
    // wake by the stop itself meets it.
    constexpr auto deadline = 60s, allowance = 5s;
    auto [tx, rx] = channel<int>();
    std::stop_source stop;
    std::chrono::steady_clock::time_point stopped_at{};
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        // Taken before the request, so the measured time covers the whole wake-up. The join below
        // makes reading it from the test thread free of a race.
        stopped_at = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    int out;
    auto status = rx.recv_until(out, std::chrono::steady_clock::now() + deadline, stop.get_token());
    auto woke = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(status, RecvStatus::stopped);
    EXPECT_LT(woke - stopped_at, allowance);
    // A stop ends one wait, not the channel: with the sender still alive, the next receive times
    // out rather than reporting closed.
    EXPECT_EQ(rx.recv_for(out, 10ms), RecvStatus::timed_out);
}

TEST(OneShot, ValueClosedAndReceiverGone)
{
    {
        auto [tx, rx] = oneshot<int>();
        std::jthread t([tx = std::move(tx)]() mutable { tx.send(7); });
        int v = 0;
        EXPECT_EQ(rx.recv(v), RecvStatus::value);
        EXPECT_EQ(v, 7);
    }
    {
        auto [tx, rx] = oneshot<int>();
        {
            // Destroys the sender without a send, which the receiver must see as closed rather
            // than wait for.
            auto dropped = std::move(tx);
        }
        int v = 0;
        EXPECT_EQ(rx.recv_for(v, 5s), RecvStatus::closed);
    }
    {
        auto [tx, rx] = oneshot<int>();
        {
            auto gone = std::move(rx);
        }
        EXPECT_TRUE(tx.is_closed());
        EXPECT_FALSE(tx.send(1));
    }
}

TEST(Notify, StoresOneWakeUpAndDrains)
{
    Notify n;
    n.notify_one();
    n.notify_one(); // still only one stored
    EXPECT_TRUE(n.wait({}, std::chrono::steady_clock::now() + 1s));
    // The first wait used up the single stored wake-up, so two notifications in a row release one
    // wait.
    EXPECT_FALSE(n.wait({}, std::chrono::steady_clock::now() + 20ms));

    n.notify_one();
    EXPECT_TRUE(n.drain());
    EXPECT_FALSE(n.drain());
    EXPECT_FALSE(n.wait({}, std::chrono::steady_clock::now() + 20ms));

    bool woke = false;
    std::jthread waiter([&] { woke = n.wait({}, std::chrono::steady_clock::now() + 5s); });
    // Gives the waiter time to fall asleep. If it is late, the notification is stored and the wait
    // still succeeds.
    std::this_thread::sleep_for(20ms);
    n.notify_one();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(n.drain()); // consumed by the waiter, not stored
}

TEST(Pool, RunsTasksAndSleepStopsEarly)
{
    auto [tx, rx] = oneshot<int>();
    // The shared pointer keeps the task copyable and lets a lambda that is not mutable call send.
    post([tx = std::make_shared<OneShotSender<int>>(std::move(tx))] { tx->send(42); });
    int v = 0;
    EXPECT_EQ(rx.recv_for(v, 5s), RecvStatus::value);
    EXPECT_EQ(v, 42);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    // False means the stop cut the sleep short; a sleep that runs its full time returns true, as
    // the last line checks.
    EXPECT_FALSE(sleep_for(600s, stop.get_token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(sleep_for(1ms));
}
